// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "soundsource.h"

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/**
 * A sound input that plays a script: it hands out the given chunks (times on
 * the monotonic clock) and then either fails with a reason or waits, like a
 * silent microphone, until it is interrupted. What happened to it is kept in
 * a Probe the test holds beyond the source's life.
 */
class ScriptedSoundSource : public SoundSource
{
public:
    /** What the source saw, readable from the test's thread. */
    struct Probe
    {
        std::atomic_bool opened { false };
        std::atomic_bool waiting { false };
        std::atomic_bool interrupted { false };
        std::atomic_bool closed { false };
        std::mutex mutex;
        QString openedName;
    };

    /** What the source does. */
    struct Script
    {
        std::vector<SoundChunk> chunks;
        /** Non-empty: open() fails with it. */
        QString openError;
        /** The read after the chunks fails (with readError, which may be empty) instead of waiting
         * until interrupted. */
        bool readFails = false;
        QString readError;
        /** open() itself waits until interrupted, like a server that does not answer. */
        bool openWaits = false;
        /**
         * Each chunk is handed out once it has been heard (its end has passed
         * on the monotonic clock), as a live microphone's; otherwise at once.
         */
        bool live = false;
    };

    ScriptedSoundSource(Script script, std::shared_ptr<Probe> probe);

    bool open(const QString& name, QString* error) override;
    bool read(SoundChunk& chunk, QString* error) override;
    void interrupt() override;
    void close() override;

private:
    void waitForInterrupt();
    /** Waits until monotonic time @p time or an interrupt; false when interrupted. */
    bool waitUntil(double time);

    Script script;
    std::shared_ptr<Probe> probe;
    std::size_t next = 0;
    std::mutex mutex;
    std::condition_variable wake;
};

/** @p count chunks of @p seconds each, back to back from monotonic time @p start, sample i of the
 * whole being i. */
std::vector<SoundChunk> consecutiveChunks(int count, double seconds, double start);
