// SPDX-License-Identifier: GPL-2.0-or-later
#include "queuedvideosink.h"

#include "soundchunk.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Shared by the threads that call write() and the worker thread, and guarded by mutex. The one
// condition variable, changed, wakes both sides: the worker when an entry arrives or finishing is
// set, and a waiting push() when the worker frees room.
struct QueuedVideoSink::Private
{
    struct Entry
    {
        cv::Mat frame;
        double time = 0.0;
        // Picks which write() of the wrapped sink the worker calls: false leaves the spacing of
        // frames to that sink.
        bool timed = false;
        // Sound instead of a frame: small, and never left out.
        bool isSound = false;
        SoundChunk sound;
    };

    void push(const cv::Mat& frame, double time, bool timed);
    void work();

    std::unique_ptr<VideoSink> sink;
    int capacity = defaultCapacity;
    bool waitForRoom = false;
    std::thread thread;
    std::mutex mutex;
    std::condition_variable changed;
    // Frames and sound in the order they were handed over, so sound reaches the sink behind the
    // frames pushed before it.
    std::deque<Entry> queue;
    // Frames in the queue; its sound does not count against the capacity.
    int queuedFrames = 0;
    // Buffers of written frames, used again so that recording allocates nothing per frame.
    std::vector<cv::Mat> spare;
    bool finishing = false;
    qint64 dropped = 0;
    qint64 offered = 0;
};

QueuedVideoSink::QueuedVideoSink(std::unique_ptr<VideoSink> sink, bool waitForRoom, int capacity)
    : d(std::make_unique<Private>())
{
    d->sink = std::move(sink);
    d->waitForRoom = waitForRoom;
    // A capacity below 1 would drop every frame, or with waitForRoom make every push() wait
    // forever.
    d->capacity = std::max(1, capacity);
}

QueuedVideoSink::~QueuedVideoSink()
{
    release();
}

QString QueuedVideoSink::suffix() const
{
    return d->sink->suffix();
}

bool QueuedVideoSink::keepsTimes() const
{
    return d->sink->keepsTimes();
}

bool QueuedVideoSink::takesSound() const
{
    return d->sink->takesSound();
}

void QueuedVideoSink::setSound(bool withSound)
{
    d->sink->setSound(withSound);
}

void QueuedVideoSink::writeSound(const SoundChunk& chunk)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    // Without a worker thread the sink is not open, so the sound is discarded.
    if (!d->thread.joinable())
        return;
    Private::Entry entry;
    entry.isSound = true;
    entry.sound = chunk;
    d->queue.push_back(std::move(entry));
    d->changed.notify_all();
}

bool QueuedVideoSink::open(const QString& path, const cv::Size& size, double fps, QString* error)
{
    // Finishes any file still open and joins its worker; assigning a new std::thread to a joinable
    // one would call std::terminate.
    release();
    if (!d->sink->open(path, size, fps, error))
        return false;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->finishing = false;
        d->queuedFrames = 0;
        // The counters start again for each file, so droppedFrames() and offeredFrames() describe
        // the file open or last closed.
        d->dropped = 0;
        d->offered = 0;
    }
    d->thread = std::thread([this] { d->work(); });
    return true;
}

void QueuedVideoSink::write(const cv::Mat& frame)
{
    d->push(frame, 0.0, false);
}

void QueuedVideoSink::write(const cv::Mat& frame, double time)
{
    d->push(frame, time, true);
}

void QueuedVideoSink::Private::push(const cv::Mat& frame, double time, bool timed)
{
    std::unique_lock<std::mutex> lock(mutex);
    if (!thread.joinable())
        return;
    ++offered;
    // The wait lets go of the mutex; the worker's notify_all() after each frame it takes wakes
    // this again.
    if (waitForRoom)
        changed.wait(lock, [this] { return queuedFrames < capacity; });
    // A frame that is dropped still counts in offered, so release() can report, say, 4 of 300
    // frames left out.
    if (queuedFrames >= capacity) {
        ++dropped;
        return;
    }
    cv::Mat copy;
    if (!spare.empty()) {
        copy = std::move(spare.back());
        spare.pop_back();
    }
    // The copy runs without the lock so the worker keeps writing meanwhile; copyTo() reuses a
    // spare buffer whose size and type match instead of allocating.
    lock.unlock();
    frame.copyTo(copy);
    lock.lock();
    Entry entry;
    entry.frame = std::move(copy);
    entry.time = time;
    entry.timed = timed;
    queue.push_back(std::move(entry));
    ++queuedFrames;
    changed.notify_all();
}

void QueuedVideoSink::Private::work()
{
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [this] { return finishing || !queue.empty(); });
        // The queue is empty here only once finishing is set, so every entry queued before
        // release() is written first.
        if (queue.empty())
            return;
        Entry entry = std::move(queue.front());
        queue.pop_front();
        if (!entry.isSound)
            --queuedFrames;
        changed.notify_all();
        // The wrapped sink encodes without the lock, so pushes are not held up by it.
        lock.unlock();
        if (entry.isSound) {
            sink->writeSound(entry.sound);
            lock.lock();
            continue;
        }
        if (entry.timed)
            sink->write(entry.frame, entry.time);
        else
            sink->write(entry.frame);
        lock.lock();
        // The written frame's buffer is kept for a later push() to copy into.
        spare.push_back(std::move(entry.frame));
    }
}

bool QueuedVideoSink::release()
{
    // Nothing was opened, or it is already released: there is nothing to finish.
    if (!d->thread.joinable())
        return true;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->finishing = true;
    }
    d->changed.notify_all();
    d->thread.join();
    // The wrapped sink is released only after the worker has joined, so no write can reach it
    // afterwards.
    const bool whole = d->sink->release();
    if (d->dropped > 0)
        qWarning("The recording could not keep up: %lld of %lld frames were left out.",
            static_cast<long long>(d->dropped), static_cast<long long>(d->offered));
    return whole;
}

qint64 QueuedVideoSink::droppedFrames() const
{
    // The counters change on the writing threads, so they are read under the lock.
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->dropped;
}

qint64 QueuedVideoSink::offeredFrames() const
{
    std::lock_guard<std::mutex> lock(d->mutex);
    return d->offered;
}
