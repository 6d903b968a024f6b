// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Sound fixtures and measures for the tests: tones, footage that flashes and
 * clicks, and what a recording's sound track holds.
 */

#include "soundchunk.h"

#include <QList>
#include <QString>
#include <vector>

/** @p seconds of a sine of @p frequency Hz (0: silence) at half scale, heard from @p time. */
SoundChunk toneChunk(double time, double seconds, double frequency);

/**
 * The sound track of the file at @p path, mixed to one channel at
 * SoundChunk::rate, from the file's time zero (what a player plays). Empty
 * when the file has no sound or ffmpeg failed.
 */
std::vector<float> decodedSound(const QString& path);

/**
 * How strongly @p frequency Hz sounds in @p count samples from @p samples (at
 * SoundChunk::rate): the Goertzel power, scaled so that a full-scale sine gives
 * about 1 and silence 0.
 */
double toneStrength(const float* samples, qint64 count, double frequency);

/** The time in seconds of the first sample from @p from on louder than @p level; -1 if none. */
double firstLoudSample(const std::vector<float>& samples, double level, double from = 0.0);

/** The duration in seconds of the file's first stream of @p kind ("a" or "v"), by ffprobe; -1 if
 * none. */
double streamDuration(const QString& path, const QString& kind);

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
