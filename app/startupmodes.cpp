// SPDX-License-Identifier: GPL-2.0-or-later
#include "startupmodes.h"

#include "qtsingleapplication.h"
#include "settings.h"
#include "signalwatcher.h"
#include "webcamwindow.h"

#include <memory>
#include <utility>

int runWindowMode(
    QtSingleApplication& app, SignalWatcher& watcher, FrameSourceFactory sourceFactory)
{
    auto window = std::make_unique<WebCamWindow>(nullptr, std::move(sourceFactory));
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

    // A signal ends the loop with success, and one that came while a box of the
    // window's start was open keeps it from starting; either way the window is
    // then destroyed normally, which completes an open recording.
    const int exitCode = watcher.exec();
    window.reset();
    return exitCode;
}
