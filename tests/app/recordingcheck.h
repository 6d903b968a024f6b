// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>

/**
 * Whether @p folder holds one file, hidden ones counted, and that file is a
 * recording under its final name ("vid<MMdd>T<hhmmss>.avi", not a
 * temporary) that was closed properly: its
 * RIFF header gives the file's size, the index is there, and its frames
 * decode. @p why says what was found.
 */
bool onlyACompleteRecordingIn(const QString& folder, QString* why);

/** How many frames of the recording at @p path decode. */
int decodableFrames(const QString& path);
