#include "startupmodes.h"

#include "qtsingleapplication.h"
#include "settings.h"
#include "signalwatcher.h"
#include "webcamwindow.h"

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
