// SPDX-License-Identifier: GPL-2.0-or-later
#include "scriptedsoundsource.h"

#include "soundcapture.h"

#include <chrono>
#include <cmath>

ScriptedSoundSource::ScriptedSoundSource(Script script, std::shared_ptr<Probe> probe)
    : script(std::move(script))
    , probe(std::move(probe))
{ }

bool ScriptedSoundSource::open(const QString& name, QString* error)
{
    {
        // openedName is a plain QString, so it is written under the probe's mutex, and the test
        // thread must take the same lock to read it.
        std::lock_guard<std::mutex> lock(probe->mutex);
        probe->openedName = name;
    }
    // openWaits is checked before openError, so a script with both blocks until interrupted and
    // reports the interruption instead of openError; opened stays false on both failure paths.
    if (script.openWaits) {
        waitForInterrupt();
        *error = QStringLiteral("interrupted while opening");
        return false;
    }
    if (!script.openError.isEmpty()) {
        *error = script.openError;
        return false;
    }
    probe->opened = true;
    return true;
}

bool ScriptedSoundSource::read(SoundChunk& chunk, QString* error)
{
    // Once interrupted, no further chunk is handed out, even if some remain.
    if (probe->interrupted)
        return false;
    if (next < script.chunks.size()) {
        // In live mode a chunk is held back until its end time has passed; an interrupt during
        // that wait returns false without handing it out or advancing next.
        if (script.live && !waitUntil(script.chunks[next].endTime()))
            return false;
        chunk = script.chunks[next++];
        return true;
    }
    // After the last chunk, the read either fails with readError or blocks until interrupted; both
    // return false.
    if (script.readFails) {
        *error = script.readError;
        return false;
    }
    waitForInterrupt();
    return false;
}

void ScriptedSoundSource::waitForInterrupt()
{
    std::unique_lock<std::mutex> lock(mutex);
    probe->waiting = true;
    // The predicate covers spurious wakeups and an interrupt that came before this wait, because
    // interrupt() sets the flag under the same mutex.
    wake.wait(lock, [this] { return probe->interrupted.load(); });
    probe->waiting = false;
}

bool ScriptedSoundSource::waitUntil(double time)
{
    // A time already past clamps to a zero wait, so wait_until returns at once with the
    // predicate's value; a chunk ending 0.3 s from now gives a deadline 0.3 s ahead.
    const auto deadline = std::chrono::steady_clock::now()
        + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(std::max(0.0, time - monotonicSeconds())));
    std::unique_lock<std::mutex> lock(mutex);
    return !wake.wait_until(lock, deadline, [this] { return probe->interrupted.load(); });
}

void ScriptedSoundSource::interrupt()
{
    // Setting the flag under the lock keeps a waiter from checking the predicate between the store
    // and the notify, which would lose the wakeup.
    std::lock_guard<std::mutex> lock(mutex);
    probe->interrupted = true;
    wake.notify_all();
}

void ScriptedSoundSource::close()
{
    probe->closed = true;
}

std::vector<SoundChunk> consecutiveChunks(int count, double seconds, double start)
{
    // Frames per chunk are rounded, and times step by frames / rate, so chunks adjoin exactly even
    // when seconds * rate is not whole.
    const int frames = int(std::lround(seconds * SoundChunk::rate));
    std::vector<SoundChunk> chunks(count);
    qint64 sample = 0;
    for (int i = 0; i < count; ++i) {
        chunks[i].time = start + double(i) * frames / SoundChunk::rate;
        chunks[i].samples.resize(std::size_t(frames) * SoundChunk::channels);
        // One counter runs across chunks and interleaved channels, so each sample's value is its
        // index in the whole sequence.
        for (float& value : chunks[i].samples)
            value = float(sample++);
    }
    return chunks;
}
