#include "startupmodes.h"

#include "commandline.h"
#include "console.h"
#include "signalwatcher.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <framesource.h>
#include <qtsingleapplication.h>
#include <settings.h>
#include <videodevices.h>
#include <webcamwindow.h>
#include <workthread.h>

#include <memory>

namespace {

/** SIGINT and SIGTERM end the event loop with success; the window is then destroyed normally. */
void quitOnTerminationSignal(SignalWatcher& watcher)
{
    QObject::connect(
        &watcher, &SignalWatcher::terminationRequested, qApp, [] { QCoreApplication::exit(0); });
}

} // namespace

int runWindowMode(QtSingleApplication& app)
{
    SignalWatcher watcher;
    quitOnTerminationSignal(watcher);

    auto window = std::make_unique<WebCamWindow>();
    app.setActivationWindow(window.get(), true);

    Settings* settings = Settings::instance();
    if (settings->startMinimized()) {
        // Hidden with only a tray icon left is unreachable when the desktop has no tray.
        if (settings->tray() && window->trayAvailable())
            window->hide();
        else
            window->showMinimized();
    } else {
        window->show();
    }

    const int exitCode = app.exec();
    window.reset();
    return exitCode;
}

int runSpyMode(QtSingleApplication& app, const CommandLine& commandLine)
{
    const QCommandLineParser& parser = commandLine.parser;
    SignalWatcher watcher;
    quitOnTerminationSignal(watcher);

    const bool fromSource = parser.isSet(commandLine.source);
    const QString sourceName = parser.value(commandLine.source);
    FrameSourceFactory sourceFactory;
    if (fromSource)
        sourceFactory = [sourceName](int) { return makeMediaSource(sourceName); };

    auto window = std::make_unique<WebCamWindow>(nullptr, sourceFactory);

    // Device. A file or stream replaces the camera, so no device is looked at.
    QString devicePath = videoDevicePath(0);
    if (!fromSource) {
        const bool deviceGiven = parser.isSet(commandLine.dev);
        const QString requested = deviceGiven ? parser.value(commandLine.dev) : devicePath;
        // Only an existing device node will do, whatever name leads to it.
        const std::optional<int> number = videoDeviceNumber(requested);
        if (!number || !QFileInfo::exists(requested)) {
            printToConsole(deviceGiven ? QObject::tr("Specified device is not found.\n")
                                       : QObject::tr("No devices are found.\n"));
            return 1;
        }
        devicePath = videoDevicePath(*number);
    }

    // Level.
    int level = 30;
    if (parser.isSet(commandLine.threshold)) {
        const QString text = parser.value(commandLine.threshold);
        const std::optional<int> parsed = parseThresholdLevel(text);
        if (!parsed) {
            printToConsole(
                QObject::tr("Threshold level \"%1\" is not a whole number.\n").arg(text));
            return 1;
        }
        level = *parsed;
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

    if (fromSource) {
        std::unique_ptr<FrameSource> probe = makeMediaSource(sourceName);
        if (!probe->open(QSize(), 0)) {
            printToConsole(QObject::tr("Cannot open the video source \"%1\".\n").arg(sourceName));
            return 1;
        }
        probe->release();
    }

    const WorkThread& worker = window->captureWorker();
    const bool hasDisplay = platformHasDisplay();
    window->setMessageBoxesEnabled(hasDisplay);
    QObject::connect(&worker, &WorkThread::webcamError, qApp, [] {
        printToConsole(QObject::tr("Error accessing videodevice") + QLatin1Char('\n'));
        // With a display the window's warning box is up by now and this runs
        // inside its loop: end once the user has read it.
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            QObject::connect(box, &QDialog::finished, qApp, [] { QCoreApplication::exit(1); });
            return;
        }
        QCoreApplication::exit(1);
    });

    if (fromSource) {
        WebCamWindow* shown = window.get();
        QObject::connect(&worker, &WorkThread::sourceFinished, qApp, [shown, &worker, folder] {
            printToConsole(QObject::tr("Saved %1 pictures and %2 recordings in %3\n")
                               .arg(shown->savedPictureCount())
                               .arg(worker.recordingsOpened())
                               .arg(QFileInfo(folder).absoluteFilePath()));
            QCoreApplication::exit(0);
        });
    }

    window->startSpyMode(devicePath, level, folder);

    const int exitCode = app.exec();
    window.reset();
    return exitCode;
}
