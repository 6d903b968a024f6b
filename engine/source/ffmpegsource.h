// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "framesource.h"

#include <memory>

/**
 * A video file or network stream decoded with libavformat and libavcodec on the
 * thread that reads it.
 *
 * Frames, their times and the counts are what OpenCV's FFmpeg backend
 * (cv::VideoCapture with CAP_FFMPEG, which the program used before) gives for
 * the same input, pixel for pixel: the same decoder, the same swscale
 * conversion to BGR, the same rotation by the stream's display matrix, the same
 * presentation times. What differs is when the work is done: grab() leaves the
 * decoded picture as it is, and its BGR and grey pictures are made only when
 * asked for (CapturedFrame), the grey one straight from the decoded planes where
 * their format allows it.
 *
 * A file is decoded on one thread, which costs the least processor time per
 * frame; a network stream lets the decoder use its threads, so that it keeps up
 * with the camera. Opening gives up after 10 seconds without an answer (unless
 * told otherwise), and each read after 5 seconds without data.
 *
 * Its sound, when asked for, is decoded from the packets met while reading the
 * pictures (nothing is read ahead for it) and timed on the same clock as
 * position(): a file's frames and sound line up as they do in the file. A
 * stream whose sound cannot be decoded goes on without it.
 */
class FfmpegSource : public FrameSource
{
public:
    /** Opening gives up after @p openTimeoutMs without an answer. */
    explicit FfmpegSource(const QString& fileOrUrl, int openTimeoutMs = 10000);
    ~FfmpegSource() override;

    bool open(const QSize& requestedSize, int fps) override;
    bool isOpened() const override;
    bool read(cv::Mat& frame) override;
    bool grab(CapturedFrame& frame) override;
    void release() override;
    bool isLive() const override;
    double position() const override;
    bool atEnd() const override;
    double frameRate() const override;
    qint64 frameCount() const override;
    void setSoundWanted(bool wanted) override;
    void takeSound(std::vector<SoundChunk>& out) override;
    bool hasSound() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
