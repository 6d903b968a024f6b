#pragma once

#include <QtGlobal>
#include <opencv2/core.hpp>

class VideoRecorder;

/**
 * Puts frames into a recording at the times they show. A camera's frames go
 * in as they come. A file's footage is recorded at the recording's rate, each
 * frame for as long as it lasts: the previous frame fills the recording up to
 * this frame's time, so a variable-rate file (a phone's, a network camera's)
 * plays at its own pace, and a frame that comes sooner than the recording's
 * rate is left out.
 */
class RecordingTimeline
{
public:
    /** Writes into @p recorder, which must outlive the timeline. */
    explicit RecordingTimeline(VideoRecorder& recorder);

    /**
     * A new recording begins; @p footage when the frames carry a file's own
     * times, recorded at @p fps.
     */
    void start(bool footage, double fps);

    /** Records @p frame (8-bit BGR), taken at @p time seconds. */
    void write(const cv::Mat& frame, double time);

private:
    VideoRecorder& recorder;
    bool footage = false;
    double fps = 0.0;
    double startTime = 0.0;
    qint64 framesWritten = 0;
    cv::Mat previous;
};
