#pragma once

/**
 * @file
 * The capture worker: owns the camera, reads and paces frames, turns them into
 * pictures, detects motion, records video and saves pictures.
 */

#include "framesource.h"

#include <QColor>
#include <QImage>
#include <QMutex>
#include <QSize>
#include <QString>
#include <QThread>
#include <atomic>
#include <memory>

class CaptureTimer;

/**
 * A thread that captures from one frame source.
 *
 * Public operations are called from the owner's (GUI) thread. All signals but
 * webcamStopped() are emitted from the worker's own thread; pictures travel as
 * QImage values that own their pixels.
 */
class WorkThread : public QThread
{
    Q_OBJECT
public:
    explicit WorkThread(QObject* parent = nullptr);
    ~WorkThread() override;

    /** Copies the settings into the worker and starts its thread. */
    void startWebcam();
    /** Starts detection for spy mode on @p deviceNumber with the given threshold. */
    void startSpy(int deviceNumber, int threshold);
    /** Asks the loop to end after its current step; emits webcamStopped() at once. */
    void stopWebcam();

    /** Opens a new recording unless one is requested already. */
    void startRecording();
    /** Ends the recording, closing its file. */
    void stopRecording();
    /** Writes the current picture to @p fileName; false when it could not be written. */
    bool saveFrameImage(const QString& fileName);

    /** How sources are made; by default the V4L2 camera with the device number. */
    void setFrameSourceFactory(FrameSourceFactory factory);
    /** Folder that receives recordings; startWebcam() sets it from the settings. */
    void setSavePath(const QString& path);
    /** Number of recording files opened since construction. */
    int recordingsOpened() const;

signals:
    void motion();
    void renderedImage(const QImage& image);
    void renderedImageM(const QImage& image);
    void webcamStarted();
    void webcamStopped();
    void webcamError();
    /** A non-live source delivered its last frame; the run has ended. */
    void sourceFinished();

protected:
    void run() override;

private slots:
    void captureLoop();

private:
    friend class CaptureTimer;

    void loadSettings();
    void launch();
    void endRun();
    bool handOver();
    void handOverMotion();
    void expireFootageTimer();
    void releaseFootageTimer();
    QByteArray recordingFileName() const;

    // The footage clock of CaptureTimer: only while a non-live source is read.
    bool armFootageTimer(CaptureTimer* timer, int msec);
    void disarmFootageTimer(CaptureTimer* timer);
    int footageTimeLeft(const CaptureTimer* timer) const;

    struct Private;
    std::unique_ptr<Private> d;
};
