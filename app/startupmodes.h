// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The window mode, once start-up has passed its checks.
 */

#include "framesource.h"

class QtSingleApplication;
class SignalWatcher;

/**
 * Shows the main window as the settings ask and runs the event loop until it
 * ends or @p watcher reports a termination signal; returns its result. A
 * non-empty @p sourceFactory replaces the camera as the window's source.
 */
int runWindowMode(
    QtSingleApplication& app, SignalWatcher& watcher, FrameSourceFactory sourceFactory = {});
