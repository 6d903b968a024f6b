// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The microphone, from the desktop's PulseAudio server (or PipeWire's, which
 * serves the same protocol), through FFmpeg's device library.
 */

#include "soundsource.h"

#include <memory>

/**
 * Reads a PulseAudio source (a microphone, or a sink's monitor) in the
 * engine's one sound format. The server is found the way every PulseAudio
 * client finds it (PULSE_SERVER, then the session's runtime folder). Chunks
 * are about ten milliseconds long and follow each other without gaps while
 * the server delivers every sample; their times are counted in samples from a
 * start measured on the monotonic clock, and measured again when the count
 * drifts from the clock or the server drops sound. interrupt() works on a
 * server that hangs too, during open() as well as read(), and lasts: an
 * interrupted source is done with, a new run makes a new one.
 */
class PulseSoundSource : public SoundSource
{
public:
    PulseSoundSource();
    ~PulseSoundSource() override;

    bool open(const QString& name, QString* error) override;
    bool read(SoundChunk& chunk, QString* error) override;
    void interrupt() override;
    void close() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
