#pragma once

/**
 * @file
 * The window mode, once start-up has passed its checks.
 */

class QtSingleApplication;

/** Shows the main window as the settings ask and runs the event loop; returns its result. */
int runWindowMode(QtSingleApplication& app);
