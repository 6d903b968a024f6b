// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The console spy mode: a capture session and a console reporter, no window.
 */

class CommandLine;

/**
 * Checks the spy arguments (device, level, folder, source), then runs a
 * capture session that saves on motion until the process is told to stop or
 * a video file ends, reporting on the console. Needs a QGuiApplication (for the
 * timestamp strip's fonts) but no widget and no display. Returns the exit code.
 */
int runSpyMode(const CommandLine& commandLine);
