#pragma once

/**
 * @file
 * The two ways the program runs once start-up has passed its checks.
 */

class CommandLine;
class QtSingleApplication;

/** Shows the main window as the settings ask and runs the event loop; returns its result. */
int runWindowMode(QtSingleApplication& app);

/**
 * Console spy mode: checks the spy arguments (device, level, folder, source),
 * runs motion detection on a hidden window and saves pictures on motion until
 * the process is told to stop or a video file ends. Returns the exit code.
 */
int runSpyMode(QtSingleApplication& app, const CommandLine& commandLine);
