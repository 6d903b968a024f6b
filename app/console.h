#pragma once

/**
 * @file
 * Start-up helpers shared by the entry point and the two modes.
 */

#include <QString>

/** Writes @p text to standard output at once; the console modes say everything there. */
void printToConsole(const QString& text);

/**
 * Whether the running platform shows windows to a person. On Qt's offscreen
 * platform (no display) message boxes would wait for an answer nobody can give.
 */
bool platformHasDisplay();
