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
