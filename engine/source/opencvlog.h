// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * OpenCV's and FFmpeg's own console messages ("[mjpeg @ 0x...] overread",
 * OpenCV warnings): off unless asked for, since the program says everything
 * the user needs in its own words.
 */

#include <QString>

/**
 * Chooses whether OpenCV's and FFmpeg's own messages reach the console. Call
 * it once at start-up, before any other thread runs and before anything is
 * opened: FFmpeg's level is handed over through the environment, which
 * OpenCV reads at each open. Without a call both stay quiet.
 */
void setLibraryLogsShown(bool shown);

/** Whether setLibraryLogsShown(true) was called. */
bool libraryLogsShown();

/** What FFmpeg's error @p code means, in its own words ("No such file or directory"). */
QString ffmpegErrorText(int code);

/** Turns both logs off, once per process, unless setLibraryLogsShown(true) was called. */
void silenceOpenCvLog();
