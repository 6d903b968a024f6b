// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundcapture.h"

#include "soundsource.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <time.h>

struct SoundCapture::Shared
{
    void keep(SoundChunk&& chunk);
    void fail(const QString& reason);

    mutable std::mutex mutex;
    std::deque<SoundChunk> chunks;
    // Counted in samples, so the bound holds exactly whatever the chunks' sizes.
    qint64 bufferedFrames = 0;
    QString warning;
    bool running = false;
    // Set before the source is interrupted, so that the read it ends is not
    // mistaken for a failure.
    std::atomic_bool stopping { false };
};

struct SoundCapture::Thread
{
    std::unique_ptr<SoundSource> source;
    std::thread thread;
};

void SoundCapture::Shared::keep(SoundChunk&& chunk)
{
    std::lock_guard<std::mutex> lock(mutex);
    constexpr auto limit = qint64(bufferSeconds * SoundChunk::rate);
    bufferedFrames += chunk.frames();
    chunks.push_back(std::move(chunk));
    while (bufferedFrames > limit && chunks.size() > 1) {
        bufferedFrames -= chunks.front().frames();
        chunks.pop_front();
    }
}

void SoundCapture::Shared::fail(const QString& reason)
{
    std::lock_guard<std::mutex> lock(mutex);
    running = false;
    if (!stopping && warning.isEmpty())
        warning = reason.isEmpty() ? QStringLiteral("The sound input stopped") : reason;
}

SoundCapture::SoundCapture() = default;

SoundCapture::~SoundCapture()
{
    stop();
}

void SoundCapture::start(
    std::unique_ptr<SoundSource> source, const QString& name, double monotonicAtRunZero)
{
    stop();
    shared = std::make_shared<Shared>();
    shared->running = true;
    thread = std::make_unique<Thread>();
    thread->source = std::move(source);
    SoundSource* input = thread->source.get();
    // The thread holds the shared state itself: take() and takeWarning() read it
    // without waiting for the thread, and nothing it touches goes away under it.
    thread->thread = std::thread([input, name, monotonicAtRunZero, state = shared] {
        QString error;
        if (!input->open(name, &error)) {
            state->fail(error);
            return;
        }
        while (!state->stopping) {
            SoundChunk chunk;
            error.clear();
            if (!input->read(chunk, &error)) {
                state->fail(error);
                break;
            }
            chunk.time -= monotonicAtRunZero;
            state->keep(std::move(chunk));
        }
        input->close();
        std::lock_guard<std::mutex> lock(state->mutex);
        state->running = false;
    });
}

void SoundCapture::stop()
{
    if (!thread)
        return;
    shared->stopping = true;
    thread->source->interrupt();
    thread->thread.join();
    thread.reset();
    std::lock_guard<std::mutex> lock(shared->mutex);
    shared->running = false;
}

void SoundCapture::take(std::vector<SoundChunk>& out)
{
    if (!shared)
        return;
    std::deque<SoundChunk> taken;
    {
        std::lock_guard<std::mutex> lock(shared->mutex);
        taken.swap(shared->chunks);
        shared->bufferedFrames = 0;
    }
    // Moved out of the lock: the reading thread never waits for the copies.
    for (SoundChunk& chunk : taken)
        out.push_back(std::move(chunk));
}

QString SoundCapture::takeWarning()
{
    if (!shared)
        return {};
    std::lock_guard<std::mutex> lock(shared->mutex);
    QString warning;
    warning.swap(shared->warning);
    return warning;
}

bool SoundCapture::running() const
{
    if (!shared)
        return false;
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->running;
}
