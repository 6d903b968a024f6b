// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Start-up helpers shared by the entry point and the two modes.
 */

#include <QString>

/** Writes @p text to standard output at once; the console modes say everything there. */
void printToConsole(const QString& text);

/** Writes @p text to standard error at once: failures during a console run. */
void printToStandardError(const QString& text);

/**
 * Keeps Qt's own debug, info and warning messages (such as "QStandardPaths:
 * XDG_RUNTIME_DIR not set") off the console from now on. The program's own
 * messages, and critical ones from anywhere, still show.
 */
void keepLibraryMessagesOffConsole();
