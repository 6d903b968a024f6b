#pragma once

/**
 * @file
 * The window mode, once start-up has passed its checks.
 */

class QtSingleApplication;
class SignalWatcher;

/**
 * Shows the main window as the settings ask and runs the event loop until it
 * ends or @p watcher reports a termination signal; returns its result.
 */
int runWindowMode(QtSingleApplication& app, SignalWatcher& watcher);
