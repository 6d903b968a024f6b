// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * A run's live sound, read on a thread of its own and kept until the capture
 * thread takes it.
 */

#include "soundchunk.h"
#include "soundsource.h"

#include <QString>
#include <memory>
#include <vector>

/**
 * Runs a SoundSource on a thread of its own for one run. The source is opened
 * on that thread, so a slow sound server never holds up the caller, and its
 * chunks are kept, on the run's clock, in a buffer of at most bufferSeconds
 * (the oldest go first) until take(). A failure ends the capture and is kept
 * as one warning; nothing here throws or waits for the input.
 */
class SoundCapture
{
public:
    /** The most sound kept between two take() calls. */
    static constexpr double bufferSeconds = 10.0;

    SoundCapture();
    /** Stops the capture. */
    ~SoundCapture();

    SoundCapture(const SoundCapture&) = delete;
    SoundCapture& operator=(const SoundCapture&) = delete;

    /**
     * Starts reading @p source, opened with @p name, on the capture's own
     * thread. Chunk times become run times: the source's monotonic seconds
     * minus @p monotonicAtRunZero. A capture already running is stopped first.
     */
    void start(std::unique_ptr<SoundSource> source, const QString& name, double monotonicAtRunZero);
    /** Interrupts the source and waits for the thread. Calling it again does nothing. */
    void stop();

    /** Appends the chunks buffered since the last call to @p out, oldest first. Never waits for the
     * input. */
    void take(std::vector<SoundChunk>& out);
    /** The reason the capture failed, once; empty when it did not (or was already told). */
    QString takeWarning();
    /** Whether the thread still reads (false after a failure or stop()). */
    bool running() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared;
    struct Thread;
    std::unique_ptr<Thread> thread;
};
