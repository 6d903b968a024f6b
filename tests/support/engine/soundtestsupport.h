// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Footage with sound for the tests, and what to look for in it.
 */

#include "soundchunk.h"

#include <QList>
#include <QString>
#include <vector>

/**
 * Writes a 3 s MP4 (H.264 160x120 at 20 fps, AAC mono at 44.1 kHz) whose
 * picture is black but for single white frames at flashAndClickTimes(), and
 * whose sound is silent but for a 10 ms click (a 1 kHz burst) starting at the
 * same instants. False when ffmpeg is missing or failed.
 */
bool writeFlashAndClickVideo(const QString& fileName);
/** The instants at which writeFlashAndClickVideo()'s footage flashes and clicks, in seconds. */
QList<double> flashAndClickTimes();

/**
 * Reads @p video through the program's media source with its sound: the
 * times of the frames that turn white after a dark one into @p flashes, and
 * the onsets of clicks (the first sample louder than a quarter of full scale
 * after a quarter of a second of quiet) into @p clicks. False when it does
 * not open.
 */
bool findFlashesAndClicks(const QString& video, QList<double>* flashes, QList<double>* clicks);

/** The onsets of clicks in @p chunks, as findFlashesAndClicks() finds them. */
QList<double> clickOnsets(const std::vector<SoundChunk>& chunks);

/**
 * The amplitude of the sine at @p frequency in @p channel of @p chunks (a
 * Goertzel sum over all their samples): about the peak of a tone at that
 * frequency, near 0 for one far from it.
 */
double toneAmplitude(const std::vector<SoundChunk>& chunks, int channel, double frequency);
