// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * A piece of sound on its way into a recording.
 */

#include <QtGlobal>
#include <vector>

/**
 * Consecutive samples of sound with the time of the first one. Every sound in
 * the engine has the one format below, whatever its source: the microphone's
 * server and a file's decoder convert to it, so nothing between them and the
 * encoder needs to.
 */
struct SoundChunk
{
    /** Samples per second and channel. */
    static constexpr int rate = 48000;
    /** Left and right, interleaved. */
    static constexpr int channels = 2;

    /** Interleaved samples, from -1 to 1. */
    std::vector<float> samples;
    /** Seconds on the run's clock (the same as the frames') of the first sample. */
    double time = 0.0;

    /** Samples per channel. */
    qint64 frames() const { return qint64(samples.size()) / channels; }
    /** Seconds of sound. */
    double duration() const { return double(frames()) / rate; }
    /** The time just after the last sample. */
    double endTime() const { return time + duration(); }
};
