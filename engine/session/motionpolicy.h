// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * What the capture session does about motion, as a small state machine.
 */

/**
 * Decides, from the times of motion events and of frames, when to save a
 * picture and when to start and end a motion recording. It has no clock of its
 * own: every call carries the time of the frame in seconds, so live footage
 * (wall clock) and files (their own time) are handled alike.
 */
class MotionPolicy
{
public:
    enum class Action
    {
        None,
        SavePicture,
        StartRecording,
        StopRecording,
    };

    /**
     * @p imageCaptureMode chooses pictures (true) or recordings (false) on
     * motion; a recording ends @p recordAfterMotionMs milliseconds after the
     * last motion.
     */
    MotionPolicy(bool imageCaptureMode, int recordAfterMotionMs);

    /** Forgets any motion recording; for the start of a run. */
    void reset();

    /** A motion event at @p now: save a picture, start a recording, or extend one (None). */
    Action onMotion(double now);

    /**
     * Called for each frame before it is written: StopRecording once the time
     * after the last motion is up, so the frame at the deadline is not part of it.
     */
    Action onFrame(double now);

private:
    bool imageCaptureMode;
    double recordAfterMotion;
    bool motionRecording = false;
    double recordUntil = 0.0;
};
