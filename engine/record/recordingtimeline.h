// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QtGlobal>
#include <opencv2/core.hpp>

class VideoRecorder;

/**
 * Puts frames into a recording at the times they show, so that a recording
 * lasts as long as what it recorded whatever rate the source delivers: a
 * file's footage by its own times, a camera's or a stream's frames by the
 * session's clock. The recording has a fixed rate; the previous frame fills it
 * up to this frame's time, so a variable-rate file (a phone's, a network
 * camera's) or a camera that slows down in the dark plays at its own pace,
 * and a frame that comes sooner than the recording's rate is left out. A
 * recorder that keeps the frames' own times (MP4) gets them as they come.
 */
class RecordingTimeline
{
public:
    /** Writes into @p recorder, which must outlive the timeline. */
    explicit RecordingTimeline(VideoRecorder& recorder);

    /** A new recording begins, recorded at @p fps. */
    void start(double fps);

    /** Records @p frame (8-bit BGR), taken at @p time seconds. */
    void write(const cv::Mat& frame, double time);

    /**
     * The recording ends at @p time: the last frame written shows until then,
     * as it did on the screen until the user pressed Stop.
     */
    void finish(double time);

private:
    /** The frame that should show at @p time, counted from the recording's start. */
    qint64 due(double time) const;
    void fillUpTo(qint64 frame);

    VideoRecorder& recorder;
    double fps = 0.0;
    double startTime = 0.0;
    qint64 framesWritten = 0;
    double previousTime = 0.0;
    cv::Mat previous;
};
