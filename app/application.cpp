#include "application.h"

#include "commandline.h"
#include "console.h"
#include "startupmodes.h"

#include <QIcon>
#include <QMessageBox>
#include <qtsingleapplication.h>
#include <settings.h>
#include <videodevices.h>
#include <zavcore.h>

namespace {

const char* const programVersion = "1.2.2";
const char* const programDescription = "Application to work with videocamera. It allows to record "
                                       "video, make snapshots and detect motion.";

} // namespace

int runApplication(int argc, char** argv)
{
    switch (displayNeed(argc, argv)) {
    case DisplayNeed::Available:
        break;
    case DisplayNeed::UseOffscreen:
        qputenv("QT_QPA_PLATFORM", "offscreen");
        break;
    case DisplayNeed::Missing:
        printToConsole(QObject::tr("zav-videocamera needs a graphical display (DISPLAY is not "
                                   "set). Use --spy to watch a camera from the console.\n"));
        return 1;
    }

    // Fixed names, so every run and every part of the program reaches the same settings store.
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera"));

    QtSingleApplication app(QStringLiteral("zav-videocamera"), argc, argv);
    if (app.isRunning()) {
        app.sendMessage(QStringLiteral("raise"), 5000);
        return 1;
    }

    zavInit(programVersion, programDescription);
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("camera-web"), QIcon()));

    CommandLine commandLine;
    commandLine.parser.process(app);
    const bool spy = commandLine.parser.isSet(commandLine.spy);
    // A video file or stream stands in for the camera, so no device has to be present.
    const bool needsDevice = !(spy && commandLine.parser.isSet(commandLine.source));

    if (needsDevice && !anyVideoDevicePresent(100, Settings::instance()->deviceSystem())) {
        const QString text = QObject::tr("Videocameras are not installed!");
        if (spy || !platformHasDisplay())
            printToConsole(text + QLatin1Char('\n'));
        if (platformHasDisplay())
            QMessageBox::warning(
                nullptr, QObject::tr("Error!"), text, QMessageBox::Yes, QMessageBox::Yes);
        // A console run that watched nothing must not report success.
        return spy ? 1 : 0;
    }

    return spy ? runSpyMode(app, commandLine) : runWindowMode(app);
}
