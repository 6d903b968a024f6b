// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * Where the capture session gets its frames from.
 *
 * Frames are 8-bit, 3-channel BGR matrices. The matrix type is only declared
 * here, so code outside the engine can choose and hand over a source without
 * seeing OpenCV.
 */

#include "soundchunk.h"

#include <QSize>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace cv {
class Mat;
}
class CapturedFrame;

class FrameSource
{
public:
    virtual ~FrameSource() = default;

    /**
     * Opens the source. A camera is asked for @p requestedSize when either
     * dimension is not zero, and for @p fps when it is above 0; other sources
     * ignore both. Returns whether the source is open.
     */
    virtual bool open(const QSize& requestedSize, int fps) = 0;
    virtual bool isOpened() const = 0;
    /** Reads the next frame; false when none could be read. */
    virtual bool read(cv::Mat& frame) = 0;
    /**
     * Reads the next frame and leaves its conversion to @p frame, so that only
     * what the caller uses is made; false when none could be read. The default
     * reads a BGR frame with read().
     */
    virtual bool grab(CapturedFrame& frame);
    virtual void release() = 0;

    /**
     * Live sources (cameras, network streams) are paced to the frame rate and
     * timed by the wall clock. Other sources (video files) are read as fast as
     * possible and timed by their position().
     */
    virtual bool isLive() const = 0;
    /**
     * Position of the last frame read, in seconds of footage. A live source
     * that carries its own times (a network stream) gives the frame's time on
     * the stream's own clock, which its sound is timed by too; 0 otherwise.
     */
    virtual double position() const { return 0.0; }
    /** True once a non-live source has delivered its last frame. */
    virtual bool atEnd() const { return false; }
    /** Frames per second of a non-live source's footage; 0 when unknown or live. */
    virtual double frameRate() const { return 0.0; }
    /** Frames in a non-live source, as its container states; 0 when unknown or live. */
    virtual qint64 frameCount() const { return 0; }

    /**
     * Asks for the source's own sound (a file's or stream's audio track) to be
     * decoded beside its pictures, from the next open() on. Sources without
     * sound of their own ignore it; nothing is decoded unless asked for.
     */
    virtual void setSoundWanted(bool wanted) { Q_UNUSED(wanted) }
    /**
     * Moves the sound decoded so far to the end of @p out, oldest first, timed
     * on the clock of position(). Sound nobody takes is kept for about ten
     * seconds, the oldest dropped first. The default has none.
     */
    virtual void takeSound(std::vector<SoundChunk>& out) { Q_UNUSED(out) }
    /** Whether the open source decodes sound of its own (asked for, and there is a track). */
    virtual bool hasSound() const { return false; }
};

/** Makes the source for a device number; the session calls it at the start of each run. */
using FrameSourceFactory = std::function<std::unique_ptr<FrameSource>(int deviceNumber)>;

/** The V4L2 camera with the given device number, through OpenCV. */
std::unique_ptr<FrameSource> makeCameraSource(int deviceNumber);

/**
 * A video file or network stream URL, decoded with FFmpeg's libraries on the
 * reading thread (FfmpegSource): the same frames, times and counts as OpenCV's
 * FFmpeg backend gives.
 * A stream that does not answer within 10 s fails to open, and a read of a
 * stream that stalls fails after 5 s.
 */
std::unique_ptr<FrameSource> makeMediaSource(const QString& fileOrUrl);
