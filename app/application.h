// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * Runs the program from its command line: single-instance guard, desktop
 * registration, options, device presence check, then window or spy mode.
 * Returns the process exit code.
 */
int runApplication(int argc, char** argv);
