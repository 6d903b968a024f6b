// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "videosink.h"

#include <QtGlobal>

/**
 * Runs another sink on a thread of its own, so that an encoder that is slow
 * for a moment (or for good: a large picture on a small computer) never holds
 * up the camera. Frames wait in a bounded queue; a frame that finds the queue
 * full is left out and counted (or waits, for a file), and release() says how
 * many were.
 *
 * open() and release() run on the caller's thread, one after another;
 * write() only copies the frame.
 */
class QueuedVideoSink : public VideoSink
{
public:
    /** Frames that may wait for the encoder: about a second of a camera's. */
    static constexpr int defaultCapacity = 30;

    /**
     * Writes through @p sink. When @p waitForRoom, a frame that finds the queue
     * full waits for room instead of being left out: a file's footage can wait,
     * a camera cannot.
     */
    explicit QueuedVideoSink(
        std::unique_ptr<VideoSink> sink, bool waitForRoom = false, int capacity = defaultCapacity);
    ~QueuedVideoSink() override;

    QString suffix() const override;
    bool keepsTimes() const override;
    bool takesSound() const override;
    void setSound(bool withSound) override;
    bool open(const QString& path, const cv::Size& size, double fps, QString* error) override;
    void write(const cv::Mat& frame) override;
    void write(const cv::Mat& frame, double time) override;
    /** Queues the sound behind the frames before it; sound is never left out. */
    void writeSound(const SoundChunk& chunk) override;
    /** Waits until every queued frame is written, then finishes the file. */
    bool release() override;

    /** Frames left out of the file open or last closed, for want of room in the queue. */
    qint64 droppedFrames() const;
    /** Frames handed to write() for the file open or last closed. */
    qint64 offeredFrames() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
