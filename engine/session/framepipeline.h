// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * What happens to each frame of a run, with no thread and no clock of its own.
 */

#include "captureconfig.h"
#include "motionsummary.h"

#include <QImage>
#include <QString>
#include <memory>

class CapturedFrame;
struct SoundChunk;
class SaveError;
class SaveFileSystem;

/**
 * The way of one frame: the picture for display, the motion detector, the
 * motion policy, the pre-roll and the recorder with its timeline. It owns all
 * of them for a run and reports what they did through Outputs.
 *
 * It has no thread, no signals and no clock: the caller hands in each frame
 * with its time (seconds on the run's clock: the wall clock for live sources,
 * the footage's own time for files) and the record request that came with it,
 * so a test drives it frame by frame. Not thread-safe: one thread calls it.
 */
class FramePipeline
{
public:
    /** What the pipeline has to say, called from within its calls. */
    class Outputs
    {
    public:
        virtual ~Outputs() = default;
        /** The frame's picture for display (only when the run publishes frames). */
        virtual void showFrame(const QImage& picture) = 0;
        /** The motion picture, history and markers (unless the display is disabled). */
        virtual void showMotionPicture(const QImage& picture) = 0;
        /** The frame just processed brought a motion event. */
        virtual void motion() = 0;
        /**
         * @p picture is to be saved as "<baseName>.png" in @p folder. @p canWait:
         * the source is a file, which can wait for the disk rather than lose a
         * picture; a camera cannot. @p motion is what moved in it.
         */
        virtual void savePicture(const QImage& picture, const QString& folder,
            const QString& baseName, bool canWait, const MotionSummary& motion)
            = 0;
        virtual void recordingStarted() = 0;
        /** A recording has ended; @p path is the complete file, empty when nothing was saved. */
        virtual void recordingStopped(const QString& path) = 0;
        /** A recording's file is complete (also one a failure cut short). */
        virtual void recordingSaved(const QString& path) = 0;
        /** Saving @p path failed. */
        virtual void saveFailed(const QString& path, const SaveError& error) = 0;
    };

    /** What the pipeline needs to know of a run's source. */
    struct SourceInfo
    {
        /**
         * Live sources (cameras, streams) name and stamp what they save by the
         * wall clock; files by the time in their footage.
         */
        bool live = true;
        /** Frames per second of a file's footage, the rate of its recordings; 0 when unknown. */
        double frameRate = 0.0;
        /**
         * Sound comes with the frames (a microphone, or the file's own), for
         * recordings that keep it: an MP4 then has a sound track.
         */
        bool sound = false;
    };

    /** Asks of the user with a frame: start or stop a recording. */
    enum class RecordRequest
    {
        None,
        Start,
        Stop,
    };

    /** Reports to @p outputs; recordings are written through @p fileSystem. Both must outlive it.
     */
    FramePipeline(Outputs& outputs, SaveFileSystem& fileSystem);
    ~FramePipeline();

    /** A run over a source described by @p source begins with @p config. */
    void begin(const CaptureConfig& config, const SourceInfo& source);

    /**
     * The next frame of the run, taken at @p time: a motion recording that is
     * due ends, @p request is handled, the frame goes to a running recording,
     * its picture is shown, the detector looks at it, and what the motion
     * policy asks for is done. A frame OpenCV cannot process is skipped.
     */
    void process(const CapturedFrame& frame, double time, RecordRequest request);

    /**
     * A record request that came after the run's last frame @p frame, taken at
     * @p time: a start still records that frame, since whoever pressed Record
     * is owed a file.
     */
    void processLateRequest(const CapturedFrame& frame, double time, RecordRequest request);

    /**
     * Sound heard at @p chunk's time on the run's clock, handed in as it comes
     * (before the frames taken after it, ideally, but it may come late: it
     * keeps its time). A running recording with sound gets it; otherwise the
     * last seconds are kept for the next recording, which begins with the
     * sound of its first frame, or of its pre-motion seconds.
     */
    void processSound(const SoundChunk& chunk);

    /** The run ends: a running recording is closed and the frames kept for it are freed. */
    void end();

    /** A recording's file is open and not yet complete. */
    bool isRecording() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
