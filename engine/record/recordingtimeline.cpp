// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordingtimeline.h"

#include "videorecorder.h"

#include <algorithm>
#include <cmath>

RecordingTimeline::RecordingTimeline(VideoRecorder& recorder)
    : recorder(recorder)
{ }

void RecordingTimeline::start(double fps)
{
    this->fps = fps;
    framesWritten = 0;
}

void RecordingTimeline::write(const cv::Mat& frame, double time)
{
    if (recorder.keepsTimes()) {
        // The file keeps each frame's own time; only one that would go back is left out.
        if (framesWritten > 0 && time <= previousTime)
            return;
        recorder.write(frame, time);
        ++framesWritten;
        previousTime = time;
        frame.copyTo(previous);
        return;
    }
    if (framesWritten == 0)
        startTime = time;
    const qint64 now = due(time);
    fillUpTo(now);
    if (framesWritten <= now) {
        recorder.write(frame);
        ++framesWritten;
    }
    frame.copyTo(previous);
}

void RecordingTimeline::finish(double time)
{
    if (recorder.keepsTimes()) {
        // The last frame lasts one frame at the recording's rate: shown once more
        // that long before the end, the file lasts until then.
        const double last = time - 1.0 / fps;
        if (framesWritten > 0 && last > previousTime) {
            recorder.write(previous, last);
            ++framesWritten;
            previousTime = last;
        }
        return;
    }
    // The frame due at the end is not shown any more: the recording stops there.
    fillUpTo(due(time));
}

qint64 RecordingTimeline::due(double time) const
{
    return qint64(std::floor((time - startTime) * fps + 0.5));
}

void RecordingTimeline::fillUpTo(qint64 frame)
{
    if (framesWritten == 0)
        return;
    // At most a second's worth per call: after a stall the recording catches up
    // over the next frames, and an encoder slower than the camera (a small
    // computer, a large picture) cannot feed on its own delay, each frame
    // arriving later and asking for more copies than the one before.
    const qint64 most = framesWritten + std::max<qint64>(1, qint64(std::ceil(fps)));
    for (; framesWritten < std::min(frame, most); ++framesWritten)
        recorder.write(previous);
}
