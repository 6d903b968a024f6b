// SPDX-License-Identifier: GPL-2.0-or-later
#include "spymode.h"

#include "camerareturnwatcher.h"
#include "captureconfig.h"
#include "commandline.h"
#include "console.h"
#include "instanceguard.h"
#include "motionmask.h"
#include "motionsummary.h"
#include "rememberedcontrols.h"
#include "savefolder.h"
#include "savefollowup.h"
#include "savenames.h"
#include "settingkey.h"
#include "settings.h"
#include "signalwatcher.h"
#include "spyconfig.h"
#include "videodevices.h"
#include "workthread.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The exit status of a run that went to its end but lost pictures or recordings.
constexpr int failedSaves = 2;

bool savedEverything(const WorkThread& session)
{
    return session.savesFailed() == 0;
}

/**
 * One line of the event list: when, and the file. The program's names carry
 * the time of the footage they show (the wall clock for cameras and streams,
 * the time from the start for files), so the line reads it back from there.
 */
QString eventLine(const QString& path, const MotionSummary& motion = {})
{
    const QString name = QFileInfo(path).fileName();
    QString line = timeOfSavedFile(name) + QLatin1Char(' ') + name;
    if (!motion.isEmpty())
        line += QStringLiteral("  ") + motionSummaryText(motion);
    return line + QLatin1Char('\n');
}

/**
 * Shows how far a file's analysis has got, on one line of the terminal that
 * it rewrites; nothing when standard error is not a terminal (a log, a pipe).
 */
class ProgressLine : public QObject
{
public:
    explicit ProgressLine(const WorkThread& session)
        : session(session)
    {
        if (!::isatty(STDERR_FILENO))
            return;
        clock.start();
        timer.setInterval(500);
        QObject::connect(&timer, &QTimer::timeout, this, [this] { show(); });
        timer.start();
    }
    /** Takes the line off the terminal, before other output or the end. */
    void clear()
    {
        if (shown)
            printToStandardError(QStringLiteral("\r\033[K"));
        shown = false;
    }

private:
    void show()
    {
        const qint64 total = session.sourceFrameCount();
        const qint64 read = session.framesRead();
        if (total <= 0 || read <= 0)
            return;
        const double seconds = clock.elapsed() / 1000.0;
        printToStandardError(QStringLiteral("\r%1% %2 frames per second\033[K")
                                 .arg(qMin<qint64>(100, read * 100 / total))
                                 .arg(seconds > 0 ? read / seconds : 0.0, 0, 'f', 1));
        shown = true;
    }

    const WorkThread& session;
    QTimer timer;
    QElapsedTimer clock;
    bool shown = false;
};

QString summary(const WorkThread& session, const QString& folder)
{
    QString text = QObject::tr("Saved %1 pictures and %2 recordings in %3")
                       .arg(session.picturesSaved())
                       .arg(session.recordingsSaved())
                       .arg(QFileInfo(folder).absoluteFilePath());
    if (!savedEverything(session))
        text += QObject::tr("; %1 saves failed: %2")
                    .arg(session.savesFailed())
                    .arg(session.lastSaveFailure());
    return text + QLatin1Char('\n');
}

/** How long the capture thread has to end once the event loop has ended, see endSession(). */
constexpr unsigned long stopGraceMs = 800;

QString openFailure(const QString& source)
{
    if (source.contains(QLatin1String("://")))
        return QObject::tr("Could not open stream %1\n").arg(source);
    return QObject::tr("Cannot open the video source \"%1\".\n").arg(source);
}

/**
 * What the console says of a camera as the run goes: the line that starts it,
 * the loss of the camera and its return (waiting for it when asked to), and
 * what the camera refused of its controls each time it opens.
 */
class CameraRun : public QObject
{
public:
    CameraRun(WorkThread& session, CaptureConfig& config, const QString& watched,
        const QString& folder, QList<ControlValue> controls, bool waitForCamera)
        : session(session)
        , config(config)
        , watched(watched)
        , folder(folder)
        , controls(std::move(controls))
        , waitForCamera(waitForCamera)
        , returnWatcher(Settings::instance()->deviceSystem())
    {
        connect(&returnWatcher, &CameraReturnWatcher::cameraBack, this, &CameraRun::cameraBack);
    }

    /** The camera is open (again). */
    void started()
    {
        const QString node = videoDevicePath(config.deviceNumber);
        // A camera forgets its controls when it is unplugged, and some when
        // they are opened; set before the line that says it is watched.
        const RememberedControls outcome
            = applyRememberedControls(*Settings::instance(), node, controls);
        if (outcome.camera.isValid())
            camera = outcome.camera;
        if (!outcome.problem.isEmpty() && !controls.isEmpty()) {
            printToStandardError(
                QObject::tr("Cannot set the camera's controls: %1\n").arg(outcome.problem));
        }
        for (const ControlRefusal& refusal : outcome.refused)
            printToStandardError(refusalText(refusal) + QLatin1Char('\n'));

        if (!everStarted) {
            printToConsole(QObject::tr("Watching %1, saving into %2; Ctrl-C to stop\n")
                               .arg(watched, QFileInfo(folder).absoluteFilePath()));
        } else if (lost) {
            printToConsole(node == lastNode ? QObject::tr("%1 is back\n").arg(watched)
                                            : QObject::tr("%1 is back as %2\n").arg(watched, node));
        }
        everStarted = true;
        openedThisRun = true;
        lost = false;
        lastNode = node;
    }

    /**
     * The camera could not be opened or was lost. True when the run waits for
     * it to come back; false when the run ends.
     */
    bool failed()
    {
        if (!waitForCamera || !everStarted)
            return false;
        const bool wasWatching = !lost;
        lost = true;
        // The count is the run's only once it opened.
        const bool delivered = openedThisRun && session.framesRead() > 0;
        openedThisRun = false;
        // One that opened but gave no picture is looked for again only when
        // the nodes change, or it would be opened over and over. Said after
        // the first look, so that the line means it was not there.
        returnWatcher.waitFor(camera, config.deviceNumber, delivered);
        if (wasWatching)
            printToConsole(QObject::tr("Lost %1; waiting for it to come back\n").arg(watched));
        return true;
    }

    /** Whether another program captures from the camera, once this run has let it go. */
    bool busy() const
    {
        return probeCameraNode(
                   videoDevicePath(config.deviceNumber), Settings::instance()->deviceSystem())
            == CameraNodeState::Busy;
    }

private:
    void cameraBack(int deviceNumber)
    {
        config.deviceNumber = deviceNumber;
        session.startWebcam(spyCaptureConfig(config));
    }

    WorkThread& session;
    CaptureConfig& config;
    const QString watched;
    const QString folder;
    const QList<ControlValue> controls;
    const bool waitForCamera;
    CameraReturnWatcher returnWatcher;
    CameraIdentity camera;
    QString lastNode;
    bool everStarted = false;
    bool openedThisRun = false;
    bool lost = false;
};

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
int endSession(WorkThread& session, int exitCode, const QString& folder, bool camera)
{
    // A run ended from outside still says what it could not save, and a
    // camera's run what it saved: it has no end of its own to say it at.
    const auto finalCode = [&session, exitCode, folder, camera] {
        if (exitCode != 0)
            return exitCode;
        if (camera || !savedEverything(session))
            printToConsole(summary(session, folder));
        return savedEverything(session) ? exitCode : failedSaves;
    };
    session.stopWebcam();
    if (!session.wait(stopGraceMs) && !session.isRecording()) {
        // Pictures are written on a thread of their own, which FFmpeg does not hold up.
        session.waitForPictures();
        const int code = finalCode();
        std::fflush(nullptr);
        ::_exit(code);
    }
    session.wait();
    return finalCode();
}

} // namespace

int runSpyMode(const CommandLine& commandLine)
{
    const QCommandLineParser& parser = commandLine.parser;
    SignalWatcher watcher;
    watcher.quitOnTermination();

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

    // Level: the key's default unless given, whatever is stored. Least moving
    // area: the stored choice unless given.
    QVariant detectionThreshold = settingKey(SettingId::DetectionThreshold).defaultValue();
    QVariant minMotionAreaPercent;
    QString problem;
    if (!commandLine.takeSettingOption(SettingId::DetectionThreshold, &detectionThreshold, &problem)
        || !commandLine.takeSettingOption(
            SettingId::MinMotionAreaPercent, &minMotionAreaPercent, &problem)) {
        printToConsole(problem + QLatin1Char('\n'));
        return 1;
    }

    // Folder.
    QString folder;
    if (parser.isSet(commandLine.path)) {
        const QString given = parser.value(commandLine.path);
        const QFileInfo found(given);
        if (!found.exists()) {
            printToConsole(QObject::tr("Specified path is not exist.\n"));
            return 1;
        }
        if (!found.isDir()) {
            printToConsole(QObject::tr("%1 is not a folder.\n").arg(given));
            return 1;
        }
        folder = QDir(given).path();
    } else {
        folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
        QDir().mkpath(folder);
    }
    // A folder that cannot take a file would fail every save of the run.
    const SaveError folderCheck = checkSaveFolder(folder);
    if (folderCheck.failed()) {
        const QString where = QFileInfo(folder).absoluteFilePath();
        // The folder is there (made above), so a folder that answers "no such
        // file" to a new file is one of the kernel's, such as /proc: the
        // system's words would mislead.
        if (folderCheck.number() == ENOENT)
            printToConsole(
                QObject::tr("Cannot write into %1: its file system takes no new files.\n")
                    .arg(where));
        else
            printToConsole(QObject::tr("Cannot save into %1: %2\n").arg(where, folderCheck.text()));
        return 1;
    }

    const std::optional<QList<ControlValue>> controls = cameraControlOptions(commandLine, &problem);
    if (!controls) {
        printToConsole(problem + QLatin1Char('\n'));
        return 1;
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
    QString storedMaskProblem;
    // A mask given on the command line replaces the stored one, which is then
    // not even opened: it may be a file that can no longer be read.
    CaptureConfig config = captureConfigFromSettings(*settings,
        parser.isSet(commandLine.motionMask) ? nullptr : loadMotionMask, &storedMaskProblem);
    config.deviceNumber = deviceNumber;
    config.mediaSource = fromSource ? sourceName : QString();
    // A camera not told a size gives its largest, which many give at a few
    // frames a second: the spy asks for what the window's "Camera Default" asks.
    config.requestedSize = fromSource ? QSize(-1, -1) : settings->cameraDefaultSize(deviceNumber);
    config.detectionThreshold = detectionThreshold.toInt();
    if (minMotionAreaPercent.isValid())
        config.minMotionAreaPercent = minMotionAreaPercent.toDouble();
    config.savePath = folder;
    // Pre-roll, folder limit, mask, event command.
    QString optionProblem;
    if (!applySpyCaptureOptions(commandLine, config, storedMaskProblem, &optionProblem)) {
        printToConsole(optionProblem + QLatin1Char('\n'));
        return 1;
    }
    const QString soundWarning = applySoundOption(commandLine, config);
    if (!soundWarning.isEmpty())
        printToStandardError(soundWarning + QLatin1Char('\n'));

    WorkThread session;
    SaveFollowUp followUp;
    followUp.configure(config);
    followUp.follow(session);
    QObject::connect(&followUp, &SaveFollowUp::notice, qApp,
        [](const QString& text) { printToConsole(text + QLatin1Char('\n')); });
    QObject::connect(&followUp, &SaveFollowUp::problem, qApp,
        [](const QString& text) { printToStandardError(text + QLatin1Char('\n')); });
    bool started = false;
    CameraRun cameraRun(
        session, config, watched, folder, *controls, parser.isSet(commandLine.waitForCamera));
    QObject::connect(
        &session, &WorkThread::webcamStarted, qApp, [&started, &cameraRun, fromSource] {
            started = true;
            if (!fromSource)
                cameraRun.started();
        });
    QObject::connect(
        &session, &WorkThread::webcamError, qApp, [&started, &cameraRun, fromSource, sourceName] {
            if (!fromSource && cameraRun.failed())
                return;
            if (fromSource && !started)
                printToConsole(openFailure(sourceName));
            else if (!fromSource && !started && cameraRun.busy())
                printToConsole(
                    QObject::tr("The camera is in use by another program") + QLatin1Char('\n'));
            else
                printToConsole(QObject::tr("Error accessing videodevice") + QLatin1Char('\n'));
            QCoreApplication::exit(1);
        });
    std::unique_ptr<ProgressLine> progress;
    if (fromSource)
        progress = std::make_unique<ProgressLine>(session);
    auto clearProgress = [&progress] {
        if (progress)
            progress->clear();
    };
    QObject::connect(&session, &WorkThread::saveFailed, qApp,
        [clearProgress](const QString& path, const QString& reason) {
            clearProgress();
            printToStandardError(QObject::tr("Could not save %1: %2\n").arg(path, reason));
        });
    QObject::connect(
        &session, &WorkThread::recordingRecovered, qApp, [clearProgress](const QString& path) {
            clearProgress();
            printToConsole(QObject::tr("Recovered a recording cut short: %1\n").arg(path));
        });
    QObject::connect(&session, &WorkThread::recoveryFailed, qApp,
        [clearProgress](const QString& path, const QString& reason) {
            clearProgress();
            printToStandardError(QObject::tr("Could not recover %1: %2\n").arg(path, reason));
        });
    QObject::connect(
        &session, &WorkThread::soundUnavailable, qApp, [clearProgress](const QString& reason) {
            clearProgress();
            printToStandardError(QObject::tr("Recording without sound: %1\n").arg(reason));
        });
    QObject::connect(&session, &WorkThread::pictureSaved, qApp,
        [clearProgress](const QString& path, const MotionSummary& motion) {
            clearProgress();
            printToConsole(eventLine(path, motion));
        });
    QObject::connect(
        &session, &WorkThread::recordingStopped, qApp, [clearProgress](const QString& path) {
            if (path.isEmpty())
                return;
            clearProgress();
            printToConsole(eventLine(path));
        });
    QObject::connect(
        &session, &WorkThread::sourceFinished, qApp, [&session, &followUp, folder, clearProgress] {
            clearProgress();
            const auto finish = [&session, folder] {
                printToConsole(summary(session, folder));
                QCoreApplication::exit(savedEverything(session) ? 0 : failedSaves);
            };
            // The commands of the last files (a copy to elsewhere) are not cut short.
            if (followUp.isIdle())
                finish();
            else
                QObject::connect(&followUp, &SaveFollowUp::idle, qApp, finish);
        });

    session.startWebcam(spyCaptureConfig(config));
    const int exitCode = watcher.exec();
    return endSession(session, exitCode, folder, !fromSource);
}
