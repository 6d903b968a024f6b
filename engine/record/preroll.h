// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The last seconds of picture before a motion, kept so that a motion recording
 * can begin before the motion did.
 */

#include <QtGlobal>
#include <deque>
#include <functional>
#include <opencv2/core.hpp>
#include <vector>

/**
 * A ring of the newest frames with their times (the session's clock, in
 * seconds), bounded by a length of time and by memory, and the queue that
 * writes them ahead of a recording.
 *
 * Between recordings keep() holds copies of the frames of the last pre-motion seconds.
 * When a motion starts a recording, beginRecording() keeps only the frames of
 * the pre-motion seconds before it. Writing them all at once would stall a camera for
 * as long as the encoder needs, and lose the very frames after the motion, so
 * record() queues each new frame behind them and writes catchUpRate() queued
 * frames per new frame until the queue is empty; from then on frames go
 * straight through. Nothing is dropped while catching up: when the memory cap
 * is reached the oldest queued frames are written at once.
 *
 * Not thread-safe: the capture thread owns it.
 */
class PreRoll
{
public:
    /** Queued frames written per new frame while catching up. */
    static constexpr int catchUpRate = 3;

    /** Writes a frame with its time on the session's clock. */
    using Writer = std::function<void(const cv::Mat&, double)>;

    /** Keeps no frames. */
    PreRoll() = default;
    /**
     * Keeps @p preMotionSeconds of frames (0: none) in at most @p maxBytes of
     * frame data.
     */
    PreRoll(double preMotionSeconds, qint64 maxBytes);

    /** Whether frames are kept at all. */
    bool enabled() const { return preMotionSeconds > 0.0 && maxBytes > 0; }

    /**
     * Between recordings: keeps a copy of @p frame taken at @p time, dropping
     * the frames older than the pre-motion seconds before it and, beyond the memory cap,
     * the oldest. A time earlier than the newest kept one (a source that
     * started over) drops everything kept before.
     */
    void keep(const cv::Mat& frame, double time);

    /**
     * A recording triggered at @p trigger begins: of the kept frames, those
     * taken from the pre-motion seconds before the trigger up to it are queued for writing
     * in order, the older ones dropped.
     */
    void beginRecording(double trigger);

    /**
     * A frame of the running recording: written through @p write at once when
     * nothing is queued, otherwise queued behind the kept frames while up to
     * catchUpRate() of those are written.
     */
    void record(const cv::Mat& frame, double time, const Writer& write);

    /** The recording ends: writes every queued frame and forgets them. */
    void finishRecording(const Writer& write);

    /** Forgets every frame. */
    void clear();

    /** Frames kept or queued, and their bytes. */
    int frameCount() const { return static_cast<int>(frames.size()); }
    qint64 bytes() const { return used; }
    /** Times of the frames kept or queued, oldest first. */
    std::vector<double> times() const;
    /** Whether queued frames are still ahead of the recording's new ones. */
    bool catchingUp() const { return draining; }

private:
    struct Entry
    {
        cv::Mat image;
        double time = 0.0;
    };

    void push(const cv::Mat& frame, double time);
    void dropOldest();
    void writeOldest(const Writer& write);
    void recycle(cv::Mat&& image);

    double preMotionSeconds = 0.0;
    qint64 maxBytes = 0;
    std::deque<Entry> frames;
    qint64 used = 0;
    bool draining = false;
    // Buffers of dropped frames, reused so that a full ring does not allocate per frame.
    std::vector<cv::Mat> spare;
};
