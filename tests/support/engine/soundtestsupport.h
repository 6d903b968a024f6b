// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Sound fixtures and measures for the tests: tones, clicks, and what a
 * recording's sound track holds, read back with the ffmpeg program.
 */

#include "soundchunk.h"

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
