// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The capture session: owns a frame source and runs each of its frames
 * through a FramePipeline on its own thread, reporting what happened by signals.
 */

#include "captureconfig.h"
#include "framesource.h"
#include "motionsummary.h"
#include "soundsource.h"

#include <QImage>
#include <QString>
#include <QThread>
#include <memory>

class SaveFileSystem;

/**
 * One capture session at a time over one frame source.
 *
 * The session's thread opens the source, reads it, paces a live source to its
 * frame rate, times each frame (the monotonic clock for live sources, a file's
 * own position for files), and hands the frame to the run's FramePipeline with
 * the next record request; it ends the run when the source is lost or a file
 * ends. Pictures to save go to a PictureWriter of its own. The configuration is
 * one CaptureConfig value handed over at start; nothing else is read while it
 * runs.
 *
 * Public operations are called from the owner's thread, and every signal
 * reaches the owner's thread: webcamStopped() directly, the others queued.
 * Pictures for display are never queued: the session keeps only the newest,
 * and renderedImage() / renderedImageM() carry whichever is newest when the
 * owner gets to it, so a slow view drops frames rather than falling behind.
 */
class WorkThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkThread(QObject* parent = nullptr);
    /** Stops a run and waits until its thread has finished. */
    ~WorkThread() override;

    /** Starts a run with @p config; a run under way ends first. */
    void startWebcam(const CaptureConfig& config);
    /** Asks the run to end after its current step; emits webcamStopped() at once. */
    void stopWebcam();

    /** Starts a recording of the running source (from its next frame). */
    void startRecording();
    /** Ends the recording; recordingStopped() follows once the file is complete. */
    void stopRecording();
    /**
     * Saves the newest picture into the save folder as a snapshot, off the
     * owner's thread; pictureSaved() or saveFailed() follows. False when there
     * is no picture yet.
     */
    bool saveFrameImage();

    /**
     * Returns once every picture asked for so far is saved or has failed and
     * been reported; usable while the capture thread is held up in a source.
     */
    void waitForPictures();

    /** How sources are made; by default the camera or the configured file or stream. */
    void setFrameSourceFactory(FrameSourceFactory factory);
    /**
     * How the microphone is made for a run that records sound from a source
     * without sound of its own; by default the desktop's PulseAudio server.
     */
    void setSoundSourceFactory(SoundSourceFactory factory);

    /**
     * Where pictures and recordings are written; the real file system unless
     * set (tests hand in one that fails on request). Call between runs;
     * @p fileSystem must outlive the session.
     */
    void setSaveFileSystem(SaveFileSystem& fileSystem);

    /** The configuration of the current (or last) run. */
    CaptureConfig config() const;

    /** A recording's file is open and not yet complete; safe from any thread. */
    bool isRecording() const;

    /** Frames read in the current (or last) run. */
    qint64 framesRead() const;
    /** Frames in the current run's source when it is a file that says so; 0 otherwise. */
    qint64 sourceFrameCount() const;

    /** Totals since construction. */
    int picturesSaved() const;
    int recordingsSaved() const;
    int savesFailed() const;
    /** The reason of the last failed save, empty when none failed. */
    QString lastSaveFailure() const;

signals:
    void motion();
    void renderedImage(const QImage& image);
    void renderedImageM(const QImage& image);
    void webcamStarted();
    void webcamStopped();
    /** The source could not be opened, delivered no first frame, or was lost. */
    void webcamError();
    /** A non-live source delivered its last frame and everything it caused is saved. */
    void sourceFinished();
    /**
     * A picture is complete under @p path; @p motion is what moved in it, empty
     * for a picture saved by hand.
     */
    void pictureSaved(const QString& path, const MotionSummary& motion);
    void recordingStarted();
    /** A recording has ended; @p path is the complete file, empty when nothing was saved. */
    void recordingStopped(const QString& path);
    /**
     * Saving @p path failed for @p reason (a system error text). Each kind of
     * failure is signalled once until a save succeeds again; every failure counts
     * in savesFailed().
     */
    void saveFailed(const QString& path, const QString& reason);
    /**
     * A recording cut short (the program killed, the power gone) was found in
     * the save folder at the start of a run and is whole now under @p path.
     */
    void recordingRecovered(const QString& path);
    /**
     * A recording cut short, at @p path, could not be made whole now for
     * @p reason; it stays for the next start.
     */
    void recoveryFailed(const QString& path, const QString& reason);
    /**
     * The run was to record sound but cannot, for @p reason (no microphone,
     * no sound server, the microphone gone); recordings go on without sound.
     * Said once per run.
     */
    void soundUnavailable(const QString& reason);

protected:
    void run() override;

private:
    void launch();
    void deliverFrames();

    struct Private;
    std::unique_ptr<Private> d;
};
