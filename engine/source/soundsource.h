// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Where a recording's sound comes from when the picture has none of its own:
 * a microphone.
 */

#include "soundchunk.h"

#include <QString>
#include <functional>
#include <memory>

/**
 * A live sound input, read on a thread of its own (SoundCapture's). Chunk
 * times are seconds on the monotonic clock (CLOCK_MONOTONIC), the clock the
 * session times its frames by, of the moment the first sample was heard.
 */
class SoundSource
{
public:
    virtual ~SoundSource() = default;

    /**
     * Opens the input named @p name (a PulseAudio source; empty: the desktop's
     * default microphone). Returns false with the reason in @p error.
     */
    virtual bool open(const QString& name, QString* error) = 0;
    /**
     * Waits for the next chunk. Returns false when the input failed (with the
     * reason in @p error) or was interrupted.
     */
    virtual bool read(SoundChunk& chunk, QString* error) = 0;
    /** Makes a read() that waits, now or later, return false. Any thread may call it. */
    virtual void interrupt() = 0;
    virtual void close() = 0;
};

/**
 * Seconds on CLOCK_MONOTONIC, the clock the session's frames are timed by: on
 * Linux QElapsedTimer uses it too, so a run started at QElapsedTimer::start()
 * began at monotonicSeconds() - timer.nsecsElapsed() / 1e9.
 */
double monotonicSeconds();

/** Makes the sound input for a run. */
using SoundSourceFactory = std::function<std::unique_ptr<SoundSource>()>;
