#include "enginetestsupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSettings>
#include <cstring>
#include <opencv2/core.hpp>

void useTemporarySettingsStore(const QString& folder)
{
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera-tests"));
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, folder);
}

void clearSettingsStore()
{
    QSettings store;
    store.clear();
    store.sync();
}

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

FrameSourceFactory sequenceFactory(std::function<std::unique_ptr<ImageSequenceSource>()> make)
{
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
    const int attempt = (*reads)++;
    if (attempt >= goodReads)
        return false;
    frame.create(size.height(), size.width(), CV_8UC3);
    frame.setTo(cv::Scalar::all(attempt * 10 % 256));
    return true;
}

CaptureConfig testConfig(const QString& savePath)
{
    CaptureConfig config;
    config.savePath = savePath;
    config.requestedSize = QSize(-1, -1);
    config.recordingSize = QSize(-1, -1);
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
    return ffmpeg.waitForFinished(timeoutMs) && ffmpeg.exitStatus() == QProcess::NormalExit
        && ffmpeg.exitCode() == 0;
}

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
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y) {
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
            return false;
    }
    return true;
}
