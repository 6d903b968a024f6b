// SPDX-License-Identifier: GPL-2.0-or-later
#include "application.h"

#include "commandline.h"
#include "console.h"
#include "eventcommand.h"
#include "opencvlog.h"
#include "qtsingleapplication.h"
#include "settings.h"
#include "signalwatcher.h"
#include "spymode.h"
#include "startupmodes.h"
#include "videodevices.h"
#include "zavcore.h"

#include <QGuiApplication>
#include <QIcon>
#include <QMessageBox>

namespace {

const char* const programVersion = "1.2.2";
const char* const programDescription = "Application to work with videocamera. It allows to record "
                                       "video, make snapshots and detect motion.";

void nameTheProgram()
{
    // Fixed names, so every run and every part of the program reaches the same settings store.
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera"));
}

/** False, after saying why, when the settings cannot be read without risk of hanging. */
bool settingsReadable()
{
    const QStringList unreadable = Settings::unreadableFiles();
    for (const QString& file : unreadable)
        printToConsole(QObject::tr("The settings file %1 is not a regular file.\n").arg(file));
    return unreadable.isEmpty();
}

/** Help, version and spy mode: no widget, no display connection, no single-window guard. */
int runConsole(int argc, char** argv)
{
    // The offscreen platform gives QPainter its fonts for the timestamp strip
    // without talking to any display, set or not, reachable or not.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    nameTheProgram();
    QGuiApplication app(argc, argv);
    zavInit(programVersion, programDescription);

    CommandLine commandLine;
    // Help and version print and end the process here.
    commandLine.process(app);
    if (!settingsReadable())
        return 1;
    return runSpyMode(commandLine);
}

int runWindow(int argc, char** argv)
{
    nameTheProgram();
    QtSingleApplication app(QStringLiteral("zav-videocamera"), argc, argv);
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("raise"), 5000);
        return 1;
    }
    // From here on every box and dialog runs a loop of its own; a signal must
    // end those too, the start-up box below included.
    SignalWatcher watcher;
    watcher.quitOnTermination();

    zavInit(programVersion, programDescription);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("camera-web"), QIcon()));

    CommandLine commandLine;
    commandLine.process(app);
    if (!settingsReadable())
        return 1;

    if (!anyVideoDevicePresent(maxVideoDeviceIndex, Settings::instance()->deviceSystem())) {
        const QString text = QObject::tr("Videocameras are not installed!");
        // On a platform that shows nothing to a person a box would wait for ever.
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
            printToConsole(text + QLatin1Char('\n'));
        else
            QMessageBox::warning(
                nullptr, QObject::tr("Error!"), text, QMessageBox::Yes, QMessageBox::Yes);
        return 0;
    }
    return runWindowMode(app, watcher);
}

} // namespace

int runApplication(int argc, char** argv)
{
    // The user's commands get the environment the program was started with,
    // not what it sets for itself below.
    EventCommand::keepEnvironment();
    // Before anything that takes time: a service manager may stop the program
    // the moment it started, and the default action would end it uncleanly.
    SignalWatcher::installHandlers();
    // Before Qt, OpenCV or FFmpeg say anything.
    const bool verbose = verboseRequested(argc, argv);
    setLibraryLogsShown(verbose);
    if (!verbose)
        keepLibraryMessagesOffConsole();

    switch (displayNeed(argc, argv)) {
    case DisplayNeed::Console:
        return runConsole(argc, argv);
    case DisplayNeed::Available:
        return runWindow(argc, argv);
    case DisplayNeed::Missing:
        break;
    }
    printToConsole(QObject::tr("zav-videocamera needs a graphical display (DISPLAY is not "
                               "set or cannot be reached). Use --spy to watch a camera from the "
                               "console.\n"));
    return 1;
}
