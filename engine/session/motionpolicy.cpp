// SPDX-License-Identifier: GPL-2.0-or-later
#include "motionpolicy.h"

namespace {
// Footage times are sums of frame durations; a deadline that falls on a frame
// must not be missed by a rounding error.
constexpr double timeTolerance = 1e-6;
} // namespace

MotionPolicy::MotionPolicy(bool imageCaptureMode, int recordAfterMotionMs)
    : imageCaptureMode(imageCaptureMode)
    , recordAfterMotion(recordAfterMotionMs / 1000.0)
{ }

void MotionPolicy::reset()
{
    motionRecording = false;
    recordUntil = 0.0;
}

MotionPolicy::Action MotionPolicy::onMotion(double now)
{
    if (imageCaptureMode)
        return Action::SavePicture;
    recordUntil = now + recordAfterMotion;
    if (motionRecording)
        return Action::None;
    motionRecording = true;
    return Action::StartRecording;
}

MotionPolicy::Action MotionPolicy::onFrame(double now)
{
    if (!motionRecording || now < recordUntil - timeTolerance)
        return Action::None;
    motionRecording = false;
    return Action::StopRecording;
}
