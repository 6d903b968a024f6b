// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "videosink.h"

/**
 * H.264 (libx264 through FFmpeg's libraries) in a fragmented MP4: the index
 * is written with each fragment, one fragment per key frame and a key frame
 * every second, so a file cut at any moment (a crash, a full disk, a power
 * cut) plays up to its last second. Frames keep the times they are written
 * at, so a camera's uneven rate needs no repeated frames.
 *
 * With sound, an AAC track runs beside the pictures from the first frame to
 * the end of the last, silent where no sound came.
 *
 * Encodes on the calling thread; QueuedVideoSink puts it on a thread of its own.
 */
class Mp4VideoSink : public VideoSink
{
public:
    /** x264's speed preset: keeps up with 1280x720 at 30 fps on two cores. */
    static constexpr const char* preset = "veryfast";
    /** x264's constant quality (lower is better and larger). */
    static constexpr int quality = 23;
    /** AAC's bits per second for stereo speech and room sound. */
    static constexpr int soundBitRate = 128000;

    Mp4VideoSink();
    ~Mp4VideoSink() override;

    QString suffix() const override { return QStringLiteral("mp4"); }
    bool keepsTimes() const override { return true; }
    bool takesSound() const override { return true; }
    void setSound(bool withSound) override;
    bool open(const QString& path, const cv::Size& size, double fps, QString* error) override;
    /** Appends a frame 1/fps after the previous one. */
    void write(const cv::Mat& frame) override;
    void write(const cv::Mat& frame, double time) override;
    void writeSound(const SoundChunk& chunk) override;
    bool release() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
