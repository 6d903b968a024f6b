// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QImage>
#include <mutex>

/**
 * The newest picture for the owner's thread. Putting a picture replaces one
 * the owner has not taken yet, so pictures never queue up behind a slow view.
 * Thread-safe: the capture thread puts, the owner's thread takes.
 */
class LatestPicture
{
public:
    /** Stores @p picture; true when the owner must be told (nothing was waiting). */
    bool put(const QImage& picture)
    {
        std::lock_guard<std::mutex> lock(mutex);
        newest = picture;
        const bool wasWaiting = waiting;
        waiting = true;
        return !wasWaiting;
    }
    /** The picture put since the last take, or a null image. */
    QImage take()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!waiting)
            return QImage();
        waiting = false;
        return newest;
    }
    /** The newest picture, taken or not. */
    QImage newestPicture() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return newest;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(mutex);
        newest = QImage();
        waiting = false;
    }

private:
    mutable std::mutex mutex;
    QImage newest;
    bool waiting = false;
};
