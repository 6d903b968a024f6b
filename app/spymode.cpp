#include "spymode.h"

#include "commandline.h"
#include "console.h"
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <captureconfig.h>
#include <instanceguard.h>
#include <settings.h>
#include <videodevices.h>
#include <workthread.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>

namespace {

constexpr int defaultLevel = 30;

/** How long the capture thread has to end once the event loop has ended, see endSession(). */
constexpr unsigned long stopGraceMs = 800;

QString openFailure(const QString& source)
{
    if (source.contains(QLatin1String("://")))
        return QObject::tr("Could not open stream %1\n").arg(source);
    return QObject::tr("Cannot open the video source \"%1\".\n").arg(source);
}

/**
 * Stops the session and waits for its thread. That thread may be inside
 * FFmpeg, in the open of a stream that does not answer or of a named pipe
 * nobody writes, or in the read of a stream that stalled, where no stop
 * request reaches it until FFmpeg gives up by itself, seconds later. A stop
 * must not take that long: when nothing is being recorded there is no file a
 * clean end would complete, so after a short grace the process ends here.
 * _exit(), not exit(): static destructors must not run under a thread still
 * inside FFmpeg; the kernel releases the guard's lock. An open recording is
 * always waited for.
 */
void endSession(WorkThread& session, const std::atomic_bool& recording, int exitCode)
{
    session.stopWebcam();
    if (!session.wait(stopGraceMs) && !recording) {
        std::fflush(nullptr);
        ::_exit(exitCode);
    }
    session.wait();
}

} // namespace

int runSpyMode(const CommandLine& commandLine)
{
    const QCommandLineParser& parser = commandLine.parser;
    SignalWatcher watcher;
    QObject::connect(
        &watcher, &SignalWatcher::terminationRequested, qApp, [] { QCoreApplication::exit(0); });

    Settings* settings = Settings::instance();
    const bool fromSource = parser.isSet(commandLine.source);
    const QString sourceName = parser.value(commandLine.source);

    // A video file or stream stands in for the camera, so no device has to be present.
    if (!fromSource && !anyVideoDevicePresent(maxVideoDeviceIndex, settings->deviceSystem())) {
        printToConsole(QObject::tr("Videocameras are not installed!") + QLatin1Char('\n'));
        return 1;
    }

    // Device. A file or stream replaces the camera, so no device is looked at.
    int deviceNumber = 0;
    QString watched = sourceName;
    if (!fromSource) {
        const bool deviceGiven = parser.isSet(commandLine.dev);
        const QString requested = deviceGiven ? parser.value(commandLine.dev) : videoDevicePath(0);
        // Only an existing device node will do, whatever name leads to it.
        const std::optional<int> number = videoDeviceNumber(requested);
        if (!number || !QFileInfo::exists(requested)) {
            printToConsole(deviceGiven ? QObject::tr("Specified device is not found.\n")
                                       : QObject::tr("No devices are found.\n"));
            return 1;
        }
        deviceNumber = *number;
        watched = requested;
    }

    // Level.
    int level = defaultLevel;
    if (parser.isSet(commandLine.threshold)) {
        QString problem;
        const std::optional<int> accepted
            = acceptThresholdLevel(parser.value(commandLine.threshold), &problem);
        if (!accepted) {
            printToConsole(problem + QLatin1Char('\n'));
            return 1;
        }
        level = *accepted;
    }

    // Folder.
    QString folder;
    if (parser.isSet(commandLine.path)) {
        const QDir dir(parser.value(commandLine.path));
        if (!dir.exists()) {
            printToConsole(QObject::tr("Specified path is not exist.\n"));
            return 1;
        }
        folder = dir.path();
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    }

    // One watcher per source, or every picture would be saved twice; other
    // cameras, files and the window each have a guard of their own.
    const InstanceGuard guard(spyGuardId(watched));
    if (guard.isRunning()) {
        printToConsole(QObject::tr("Another zav-videocamera already watches %1.\n").arg(watched));
        return 1;
    }

    // The user's frame rate, motion interval and choice of pictures or video
    // apply to spy runs as well; the command line says the rest.
    CaptureConfig config = captureConfigFromSettings(*settings);
    config.deviceNumber = deviceNumber;
    config.mediaSource = fromSource ? sourceName : QString();
    config.requestedSize = QSize(-1, -1);
    config.threshold = level;
    config.savePath = folder;

    WorkThread session;
    bool started = false;
    QObject::connect(&session, &WorkThread::webcamStarted, qApp, [&started] { started = true; });
    QObject::connect(&session, &WorkThread::webcamError, qApp, [&started, fromSource, sourceName] {
        if (fromSource && !started)
            printToConsole(openFailure(sourceName));
        else
            printToConsole(QObject::tr("Error accessing videodevice") + QLatin1Char('\n'));
        QCoreApplication::exit(1);
    });
    QObject::connect(&session, &WorkThread::sourceFinished, qApp, [&session, folder] {
        printToConsole(QObject::tr("Saved %1 pictures and %2 recordings in %3\n")
                           .arg(session.picturesSaved())
                           .arg(session.recordingsSaved())
                           .arg(QFileInfo(folder).absoluteFilePath()));
        QCoreApplication::exit(0);
    });

    // Set in the capture thread (a direct connection): true from the moment a
    // recording's file is open until it is complete.
    std::atomic_bool recording { false };
    QObject::connect(&session, &WorkThread::recordingStarted, [&recording] { recording = true; });
    QObject::connect(&session, &WorkThread::recordingStopped, [&recording] { recording = false; });

    session.startSpy(config);
    const int exitCode = QCoreApplication::exec();
    endSession(session, recording, exitCode);
    return exitCode;
}
