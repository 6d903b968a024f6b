// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "captureconfig.h"
#include "framepipeline.h"
#include "framesource.h"
#include "imagesequencesource.h"
#include "savefilesystem.h"
#include "soundchunk.h"
#include "workthread.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QMap>
#include <QSize>
#include <QStringList>
#include <atomic>
#include <memory>
#include <opencv2/core.hpp>

/** One picture per colour, each filled with it. */
QList<QImage> solidFrames(const QList<QColor>& colours, const QSize& size);

/**
 * A black picture of @p size with a white block a quarter of its width and
 * half its height, from column @p left, centred from top to bottom. Two of
 * them with the block at different places show something moving; pictures
 * that change colour all over are a change of the light, which the detector
 * ignores.
 */
QImage frameWithBlockAt(int left, const QSize& size = QSize(320, 240));

/**
 * @p count black frames of @p size in which a white block covering a quarter
 * of the picture shows in the frames @p moving: each of them differs from the
 * frames around it. With @p numbered each frame also carries its index as the
 * grey level 8 * index + 4 of an 8x8 block at the top left, too small to count
 * as motion (see recordedIndices()).
 */
QList<QImage> framesWithMotionAt(
    int count, const QList<int>& moving, bool numbered = false, const QSize& size = QSize(64, 48));
/** The frame indices that numbered framesWithMotionAt() put into the frames of @p video. */
QList<int> recordedIndices(const QString& video);
/** Frames read from @p video; -1 when it does not open. */
int countFrames(const QString& video);
/** The times in seconds at which the frames of @p video show, as a player reads them. */
QList<double> frameTimes(const QString& video);

/** Whether @p picture carries the timestamp strip (laid over a dark picture). */
bool hasTimestampStrip(const QImage& picture);

/** A factory handing out image sequences made by @p make. */
FrameSourceFactory sequenceFactory(std::function<std::unique_ptr<ImageSequenceSource>()> make);

/** A live source whose reads succeed @p goodReads times and then fail, counting every read. */
class CountingSource : public FrameSource
{
public:
    CountingSource(std::shared_ptr<std::atomic_int> reads, int goodReads, const QSize& size);

    bool open(const QSize& requestedSize, int fps) override;
    bool isOpened() const override { return opened; }
    bool read(cv::Mat& frame) override;
    void release() override { opened = false; }
    bool isLive() const override { return true; }

private:
    std::shared_ptr<std::atomic_int> reads;
    int goodReads;
    QSize size;
    bool opened = false;
};

/**
 * Runs ffmpeg quietly ("-v error -y") with @p arguments; false when it is
 * missing, fails or takes longer than @p timeoutMs.
 */
bool runFfmpeg(const QStringList& arguments, int timeoutMs = 60000);

/**
 * Writes a variable-rate 160x120 video with ffmpeg: ten frames 0.1 s apart,
 * then five frames 1 s apart (times 0, 0.1, ... 0.9, 1.9, 2.9, 3.9, 4.9, 5.9 s),
 * each frame a grey level of its own. False when ffmpeg is missing or failed.
 */
bool writeVariableRateVideo(const QString& fileName);
/** The frame times of writeVariableRateVideo(), in seconds. */
QList<double> variableRateTimes();

/** True when @p a and @p b hold the same pixels, whatever their row padding. */
bool identical(const cv::Mat& a, const cv::Mat& b);

/** A configuration for tests: a plain picture, nothing saved, pictures into @p savePath. */
CaptureConfig testConfig(const QString& savePath = QString());

/**
 * Records what a FramePipeline reports, in order: "showFrame",
 * "showMotionPicture", "motion", "savePicture", "recordingStarted",
 * "recordingStopped", "recordingSaved", "saveFailed".
 */
class PipelineEvents : public FramePipeline::Outputs
{
public:
    void showFrame(const QImage& picture) override;
    void showMotionPicture(const QImage& picture) override;
    void motion() override;
    void savePicture(const QImage& picture, const QString& folder, const QString& baseName,
        bool canWait, const MotionSummary& motion) override;
    void recordingStarted() override;
    void recordingStopped(const QString& path) override;
    void recordingSaved(const QString& path) override;
    void saveFailed(const QString& path, const SaveError& error) override;

    int count(const char* name) const { return events.count(QLatin1String(name)); }
    /** The events without the pictures shown. */
    QStringList milestones() const;

    QStringList events;
    QList<QImage> shownFrames;
    /** Pictures to save, with their base names and whether they could wait for room. */
    QList<QImage> pictures;
    QStringList baseNames;
    QList<bool> couldWait;
    /** What moved in each picture to save. */
    QList<MotionSummary> motions;
    /** Paths of ended recordings (empty when nothing was saved), in order. */
    QStringList recordings;
    /** "<path>: <reason>" of each failure. */
    QStringList failures;
};

/** Footage for a FramePipeline: pictures, frame i taken at i / fps seconds. */
struct Footage
{
    QList<QImage> frames;
    double fps = 10.0;
    /** A camera's frames, or a file's. */
    bool live = false;
};

/**
 * Runs a whole run of @p footage through @p pipeline with @p config:
 * begin(), each frame with the record request @p requests holds for its index,
 * end().
 */
void play(FramePipeline& pipeline, const CaptureConfig& config, const Footage& footage,
    const QMap<int, FramePipeline::RecordRequest>& requests = {});

/**
 * Runs a camera's @p frames through @p pipeline as play() does, frame i taken
 * at @p times[i] seconds on the session's clock: a camera with an uneven rate.
 */
void playLive(FramePipeline& pipeline, const CaptureConfig& config, const QList<QImage>& frames,
    const QList<double>& times, const QMap<int, FramePipeline::RecordRequest>& requests = {});

/**
 * playLive() with sound: each chunk of @p sound reaches the pipeline before
 * the first frame taken @p latency seconds or more after its end, as a
 * microphone's sound comes after the picture it goes with. Without sound the
 * run has none to record.
 */
void playLiveWithSound(FramePipeline& pipeline, const CaptureConfig& config,
    const QList<QImage>& frames, const QList<double>& times,
    const QMap<int, FramePipeline::RecordRequest>& requests, const std::vector<SoundChunk>& sound,
    double latency);

/** Records the session's signals in the test's thread, in the order they arrive. */
class SessionEvents : public QObject
{
public:
    explicit SessionEvents(WorkThread& session)
    {
        connect(
            &session, &WorkThread::motion, this, [this] { events << QStringLiteral("motion"); });
        connect(&session, &WorkThread::renderedImage, this, [this](const QImage& image) {
            events << QStringLiteral("renderedImage");
            images << image;
        });
        connect(&session, &WorkThread::renderedImageM, this,
            [this] { events << QStringLiteral("renderedImageM"); });
        connect(&session, &WorkThread::webcamStarted, this,
            [this] { events << QStringLiteral("webcamStarted"); });
        connect(&session, &WorkThread::webcamStopped, this,
            [this] { events << QStringLiteral("webcamStopped"); });
        connect(&session, &WorkThread::webcamError, this,
            [this] { events << QStringLiteral("webcamError"); });
        connect(&session, &WorkThread::sourceFinished, this,
            [this] { events << QStringLiteral("sourceFinished"); });
        connect(&session, &WorkThread::pictureSaved, this, [this](const QString& path) {
            events << QStringLiteral("pictureSaved");
            saved << path;
        });
        connect(&session, &WorkThread::recordingStarted, this,
            [this] { events << QStringLiteral("recordingStarted"); });
        connect(&session, &WorkThread::recordingStopped, this, [this](const QString& path) {
            events << QStringLiteral("recordingStopped");
            saved << path;
        });
        connect(&session, &WorkThread::saveFailed, this,
            [this](const QString& path, const QString& reason) {
                events << QStringLiteral("saveFailed");
                failures << path + QStringLiteral(": ") + reason;
            });
        connect(&session, &WorkThread::soundUnavailable, this, [this](const QString& reason) {
            events << QStringLiteral("soundUnavailable");
            failures << reason;
        });
    }

    int count(const char* name) const { return events.count(QLatin1String(name)); }
    /** The events without the pictures, which come at the session's pace. */
    QStringList milestones() const
    {
        QStringList result;
        for (const QString& event : events)
            if (!event.startsWith(QLatin1String("rendered")))
                result << event;
        return result;
    }

    QStringList events;
    QList<QImage> images;
    /** Paths of saved pictures and ended recordings, in order. */
    QStringList saved;
    QStringList failures;
};
