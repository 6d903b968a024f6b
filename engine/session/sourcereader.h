// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The source side of a capture run: frames, their times and their pace.
 */

#include "capturedframe.h"
#include "framesource.h"

#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <vector>

struct CaptureConfig;

/**
 * Reads one source for one run, on the capture thread. Each frame gets its
 * time: a file's own position, so that analysing it gives the same result
 * however fast it is read, or for live sources the monotonic clock from the
 * start of the run. A live source that delivers nothing for the configured
 * time is taken as lost.
 *
 * A run that records MP4 also takes the source's own sound (a file's or
 * stream's audio track), on the same clock as the frames.
 */
class SourceReader
{
public:
    /** How a run over the source ends. */
    enum class End
    {
        /** Not by the source: it is still there (or the run was asked to stop). */
        None,
        /** A file delivered its last frame. */
        Finished,
        /** The source delivered nothing for the configured time (unplugged), or none at all. */
        Lost,
    };

    /** Counts every frame read in @p framesRead. */
    SourceReader(const CaptureConfig& config, std::atomic<qint64>& framesRead);
    ~SourceReader();

    /** Opens the source @p factory makes, as @p config asks; false when it cannot be opened. */
    bool open(const FrameSourceFactory& factory);
    const FrameSource& source() const { return *frameSource; }
    bool isLive() const { return live; }

    /** Reads the next frame into frame(); false when none came, see afterFailedRead(). */
    bool read();
    /** What the read that just failed means for the run. */
    End afterFailedRead();
    /** The last frame read (still there after a read that failed). */
    const CapturedFrame& frame() const { return captured; }
    /** The time of the last frame read, in seconds on the run's clock. */
    double now() const;

    /**
     * Moves the source's sound decoded so far to the end of @p out, timed on
     * the run's clock: a file's as it is in the file, a live stream's by how
     * the stream's clock stood to the run's at the last frame read. Nothing
     * when the run does not want sound or the source has none.
     */
    void takeSound(std::vector<SoundChunk>& out);

    /**
     * Whether the run waits for the rest of the frame period: for a live
     * source, unless it is being recorded (the camera paces itself then), and
     * for a source whose last read failed, which must not spin.
     */
    bool paced(bool recording) const { return lastReadFailed || (live && !recording); }

    /** Lets the source go (a camera is free for others at once). */
    void release();

private:
    const CaptureConfig& config;
    std::atomic<qint64>& framesRead;
    std::unique_ptr<FrameSource> frameSource;
    bool live = true;
    CapturedFrame captured;
    QElapsedTimer clock;
    bool lastReadFailed = false;
    QElapsedTimer failingSince;
    bool soundWanted = false;
    // A live source's run time less its own time, at the last frame read; none before the first.
    double streamOffset = 0.0;
    bool streamOffsetKnown = false;
};
