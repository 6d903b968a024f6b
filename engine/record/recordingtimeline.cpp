#include "recordingtimeline.h"

#include "videorecorder.h"

#include <cmath>

RecordingTimeline::RecordingTimeline(VideoRecorder& recorder)
    : recorder(recorder)
{ }

void RecordingTimeline::start(bool footage, double fps)
{
    this->footage = footage;
    this->fps = fps;
    framesWritten = 0;
}

void RecordingTimeline::write(const cv::Mat& frame, double time)
{
    if (!footage) {
        recorder.write(frame);
        return;
    }
    if (framesWritten == 0)
        startTime = time;
    // The frame that should show at this frame's time, counted from the recording's start.
    const qint64 due = qint64(std::floor((time - startTime) * fps + 0.5));
    if (framesWritten > 0) {
        for (; framesWritten < due; ++framesWritten)
            recorder.write(previous);
    }
    if (framesWritten <= due) {
        recorder.write(frame);
        ++framesWritten;
    }
    frame.copyTo(previous);
}
