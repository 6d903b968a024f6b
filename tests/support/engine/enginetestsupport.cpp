// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"

#include "capturedframe.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QProcess>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// Each colour gets its own freshly made RGB888 image; an empty list gives no frames.
QList<QImage> solidFrames(const QList<QColor>& colours, const QSize& size)
{
    QList<QImage> frames;
    for (const QColor& colour : colours) {
        QImage image(size, QImage::Format_RGB888);
        image.fill(colour);
        frames.append(image);
    }
    return frames;
}

QImage frameWithBlockAt(int left, const QSize& size)
{
    QImage frame(size, QImage::Format_RGB888);
    frame.fill(Qt::black);
    QPainter painter(&frame);
    // For the default 320x240 the block covers 80 columns from left and rows 60 to 179; any part
    // past the right edge is clipped by the painter.
    painter.fillRect(
        QRect(left, size.height() / 4, size.width() / 4, size.height() / 2), Qt::white);
    return frame;
}

FrameSourceFactory sequenceFactory(std::function<std::unique_ptr<ImageSequenceSource>()> make)
{
    // The int argument is ignored; each call runs make again for a new source.
    return [make](int) -> std::unique_ptr<FrameSource> { return make(); };
}

CountingSource::CountingSource(
    std::shared_ptr<std::atomic_int> reads, int goodReads, const QSize& size)
    : reads(std::move(reads))
    , goodReads(goodReads)
    , size(size)
{ }

bool CountingSource::open(const QSize&, int)
{
    opened = true;
    return true;
}

bool CountingSource::read(cv::Mat& frame)
{
    // The number is taken before the increment and failed reads count too: with goodReads 3, reads
    // 0 to 2 succeed and the fourth fails, leaving the counter at 4.
    const int attempt = (*reads)++;
    if (attempt >= goodReads)
        return false;
    frame.create(size.height(), size.width(), CV_8UC3);
    // One grey level per read, 10 times the attempt modulo 256: read 3 is 30, read 26 wraps to 4.
    frame.setTo(cv::Scalar::all(attempt * 10 % 256));
    return true;
}

CaptureConfig testConfig(const QString& savePath)
{
    CaptureConfig config;
    config.savePath = savePath;
    config.requestedSize = QSize(-1, -1);
    config.recordedVideoSize = QSize(-1, -1);
    return config;
}

QList<double> variableRateTimes()
{
    return { 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.9, 2.9, 3.9, 4.9, 5.9 };
}

bool runFfmpeg(const QStringList& arguments, int timeoutMs)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
        QStringList { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y") }
            + arguments);
    // A missing ffmpeg makes waitForFinished() return false; a crash gives CrashExit; only a
    // normal exit with code 0 succeeds.
    return ffmpeg.waitForFinished(timeoutMs) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

// setpts stamps frame N at N*100 ms while N < 10, then at 900+(N-9)*1000 ms: 1.5 s at rate 10
// makes 15 frames, frame 10 lands at 1.9 s and frame 14 at 5.9 s, as in variableRateTimes().
bool writeVariableRateVideo(const QString& fileName)
{
    // Matroska keeps each frame's own time; the times are whole milliseconds.
    return runFfmpeg({ QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("color=c=black:size=160x120:rate=10:duration=1.5"), QStringLiteral("-vf"),
        QStringLiteral("geq=lum='20+N*12':cb=128:cr=128,"
                       "setpts='if(lt(N,10),N*100,900+(N-9)*1000)/(1000*TB)'"),
        QStringLiteral("-fps_mode"), QStringLiteral("passthrough"), QStringLiteral("-c:v"),
        QStringLiteral("mjpeg"), QStringLiteral("-q:v"), QStringLiteral("2"), QStringLiteral("-f"),
        QStringLiteral("matroska"), fileName });
}

bool identical(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type())
        return false;
    // Only each row's used bytes are compared, since a row's step may include padding; equal types
    // give one rowBytes for both.
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
            return false;
    }
    return true;
}

QList<QImage> framesWithMotionAt(
    int count, const QList<int>& moving, bool numbered, const QSize& size)
{
    QList<QImage> frames = solidFrames(QVector<QColor>(count, Qt::black).toList(), size);
    // Half the width and half the height: for 64x48 it spans x 16..47, y 8..31, clear of the 8x8
    // index block.
    const QRect block(size.width() / 4, size.height() / 6, size.width() / 2, size.height() / 2);
    for (int i = 0; i < count; ++i) {
        QPainter painter(&frames[i]);
        if (numbered) {
            // Level 8*i+4 sits midway between multiples of 8, leaving recordedIndices() up to 4
            // levels of error either way: frame 3 gets 28.
            const int level = 8 * i + 4;
            painter.fillRect(QRect(0, 0, 8, 8), QColor(level, level, level));
        }
        if (moving.contains(i))
            painter.fillRect(block, Qt::white);
    }
    return frames;
}

QList<int> recordedIndices(const QString& video)
{
    QList<int> indices;
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (capture.read(frame)) {
        // XVID is lossy: the block's level comes back within a few steps of 8.
        const double level = cv::mean(frame(cv::Rect(1, 1, 6, 6)))[1];
        // A block read back at level 30 gives (30-4)/8 = 3.25, which rounds to index 3.
        indices << qRound((level - 4.0) / 8.0);
    }
    return indices;
}

QList<double> frameTimes(const QString& video)
{
    QList<double> times;
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    for (cv::Mat frame; capture.read(frame);)
        times << capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
    return times;
}

int countFrames(const QString& video)
{
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    // -1 tells an unopenable video apart from an empty one, which counts 0.
    if (!capture.isOpened())
        return -1;
    cv::Mat frame;
    int count = 0;
    while (capture.read(frame))
        ++count;
    return count;
}

bool hasTimestampStrip(const QImage& picture)
{
    // White at half opacity over the frame's black, in the outer column.
    const int strip = picture.height() - 1 - QFontMetrics(QFont()).height();
    // Checks column 0 at row height-1 minus the default QFont's height; a grey of 126 to 130
    // passes, black does not.
    return qAbs(qGray(picture.pixel(0, strip)) - 128) <= 2;
}

void PipelineEvents::showFrame(const QImage& picture)
{
    events << QStringLiteral("showFrame");
    shownFrames << picture;
}

void PipelineEvents::showMotionPicture(const QImage&)
{
    events << QStringLiteral("showMotionPicture");
}

void PipelineEvents::motion()
{
    events << QStringLiteral("motion");
}

void PipelineEvents::savePicture(const QImage& picture, const QString&, const QString& baseName,
    bool canWait, const MotionSummary& motion)
{
    events << QStringLiteral("savePicture");
    pictures << picture;
    baseNames << baseName;
    couldWait << canWait;
    motions << motion;
}

void PipelineEvents::recordingStarted()
{
    events << QStringLiteral("recordingStarted");
}

void PipelineEvents::recordingStopped(const QString& path)
{
    events << QStringLiteral("recordingStopped");
    recordings << path;
}

void PipelineEvents::recordingSaved(const QString&)
{
    events << QStringLiteral("recordingSaved");
}

void PipelineEvents::saveFailed(const QString& path, const SaveError& error)
{
    events << QStringLiteral("saveFailed");
    failures << path + QStringLiteral(": ") + error.text();
}

QStringList PipelineEvents::milestones() const
{
    QStringList result;
    // Both showFrame and showMotionPicture start with show and are dropped; every other event
    // keeps its order.
    for (const QString& event : events)
        if (!event.startsWith(QLatin1String("show")))
            result << event;
    return result;
}

void play(FramePipeline& pipeline, const CaptureConfig& config, const Footage& footage,
    const QMap<int, FramePipeline::RecordRequest>& requests)
{
    ImageSequenceSource source(footage.frames, footage.live, false, footage.fps);
    source.open(QSize(), 0);
    // Live footage is begun at rate 0.0, as the source's frameRate() reports for live, file
    // footage at its fps.
    pipeline.begin(config, { footage.live, footage.live ? 0.0 : footage.fps });
    CapturedFrame frame;
    // Frame i goes in at i / fps seconds, at 10 fps frame 3 at 0.3 s; an index with no entry in
    // requests gets RecordRequest::None.
    for (int i = 0; source.grab(frame) && !frame.empty(); ++i)
        pipeline.process(
            frame, i / footage.fps, requests.value(i, FramePipeline::RecordRequest::None));
    pipeline.end();
}

void playLive(FramePipeline& pipeline, const CaptureConfig& config, const QList<QImage>& frames,
    const QList<double>& times, const QMap<int, FramePipeline::RecordRequest>& requests)
{
    ImageSequenceSource source(frames, true, false);
    source.open(QSize(), 0);
    pipeline.begin(config, { true, 0.0 });
    CapturedFrame frame;
    // Stops at whichever runs out first, the pictures or the times.
    for (int i = 0; i < times.size() && source.grab(frame) && !frame.empty(); ++i)
        pipeline.process(frame, times.at(i), requests.value(i, FramePipeline::RecordRequest::None));
    pipeline.end();
}

void playLiveWithSound(FramePipeline& pipeline, const CaptureConfig& config,
    const QList<QImage>& frames, const QList<double>& times,
    const QMap<int, FramePipeline::RecordRequest>& requests, const std::vector<SoundChunk>& sound,
    double latency)
{
    ImageSequenceSource source(frames, true, false);
    source.open(QSize(), 0);
    FramePipeline::SourceInfo info;
    info.sound = !sound.empty();
    pipeline.begin(config, info);
    CapturedFrame frame;
    size_t heard = 0;
    for (int i = 0; i < times.size() && source.grab(frame) && !frame.empty(); ++i) {
        // Hands over every chunk due by this frame first; 1e-9 absorbs rounding, so a chunk ending
        // at 0.3 with latency 0.2 still precedes a frame at 0.5. Scanning stops at the first chunk
        // not due, so chunks go in their given order, and any due after the last frame are never
        // delivered.
        for (; heard < sound.size() && sound[heard].endTime() + latency <= times.at(i) + 1e-9;
             ++heard)
            pipeline.processSound(sound[heard]);
        pipeline.process(frame, times.at(i), requests.value(i, FramePipeline::RecordRequest::None));
    }
    pipeline.end();
}
