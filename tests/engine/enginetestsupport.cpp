/*
 * Gives the engine tests a QSettings store kept in a test folder, solid-colour frames, frame
 * sources built on demand, a live source that fails after a set number of reads, and a default
 * capture configuration.
 */
#include "enginetestsupport.h"

#include <QCoreApplication>
#include <QSettings>
#include <opencv2/core.hpp>

void useTemporarySettingsStore(const QString& folder)
{
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera-tests"));
    QSettings::setDefaultFormat(QSettings::NativeFormat);
    // setPath changes only the native format's user scope, which is why the native format is made
    // the default just before.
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
    // The camera index is ignored; each call of the factory builds a new sequence through make.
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
    // The post-increment yields the count before this read, so attempts are numbered from 0 and
    // failed reads are counted too.
    const int attempt = (*reads)++;
    if (attempt >= goodReads)
        return false;
    frame.create(size.height(), size.width(), CV_8UC3);
    // Each frame gets its own grey level: attempt 3 fills 30, and attempt 26 wraps to 260 % 256 =
    // 4.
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
