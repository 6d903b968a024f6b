#pragma once

#include <QString>

/**
 * Whether @p path is an AVI file that was closed properly: its RIFF header
 * gives the file's size, the index is there, and its frames decode. @p why
 * says what was found.
 */
bool aviClosedProperly(const QString& path, QString* why);
