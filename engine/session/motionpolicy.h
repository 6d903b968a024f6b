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
     * @p pictures chooses pictures (true) or recordings (false) on motion; a
     * recording ends @p recordAfterMs milliseconds after the last motion.
     */
    MotionPolicy(bool pictures = true, int recordAfterMs = 15000);

    /** Forgets any motion recording; for the start of a run. */
    void reset();

    /** A motion event at @p now: save a picture, start a recording, or extend one (None). */
    Action onMotion(double now);

    /**
     * Called for each frame before it is written: StopRecording once the time
     * after the last motion is up, so the frame at the deadline is not part of it.
     */
    Action onFrame(double now);

    /** Whether a recording started by motion is under way. */
    bool recording() const { return motionRecording; }
    /** Time at which the running motion recording ends. */
    double deadline() const { return recordUntil; }

private:
    bool pictures;
    double recordAfter;
    bool motionRecording = false;
    double recordUntil = 0.0;
};
