#include "framesource.h"

#include "capturedframe.h"
#include "ffmpegsource.h"
#include "opencvlog.h"
#include "videodevices.h"

#include <QVector>
#include <algorithm>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

class CameraSource : public FrameSource
{
public:
    explicit CameraSource(int index)
        : index(index)
    { }

    bool open(const QSize& requestedSize, int fps) override
    {
        // Ask for V4L2 by name: the automatic choice tries GStreamer first,
        // which costs tens of milliseconds and talks on the console.
        capture.open(index, cv::CAP_V4L2);
        if (!capture.isOpened())
            return false;
        // The capture library prefers raw formats, which many USB cameras send
        // at a few frames a second at their larger sizes: ask for MJPEG then.
        if (requestedSize.width() > 0 && requestedSize.height() > 0) {
            const std::optional<uint32_t> format
                = pixelFormatForRate(enumerateFrameFormats(videoDevicePath(index)),
                    requestedSize.width(), requestedSize.height(), fps > 0 ? fps : 25);
            if (format)
                capture.set(cv::CAP_PROP_FOURCC, static_cast<double>(*format));
        }
        // The driver picks the nearest size and rate it offers; what it settled on
        // shows in the frames themselves, so the answers are not checked.
        if (requestedSize.width() != 0 || requestedSize.height() != 0) {
            capture.set(cv::CAP_PROP_FRAME_WIDTH, static_cast<double>(requestedSize.width()));
            capture.set(cv::CAP_PROP_FRAME_HEIGHT, static_cast<double>(requestedSize.height()));
        }
        if (fps > 0)
            capture.set(cv::CAP_PROP_FPS, fps);
        return true;
    }
    bool isOpened() const override { return capture.isOpened(); }
    bool read(cv::Mat& frame) override { return capture.read(frame); }
    void release() override { capture.release(); }
    bool isLive() const override { return true; }

private:
    int index;
    cv::VideoCapture capture;
};

} // namespace

std::unique_ptr<FrameSource> makeCameraSource(int deviceNumber)
{
    silenceOpenCvLog();
    return std::make_unique<CameraSource>(deviceNumber);
}

std::unique_ptr<FrameSource> makeMediaSource(const QString& fileOrUrl)
{
    return std::make_unique<FfmpegSource>(fileOrUrl);
}

bool FrameSource::grab(CapturedFrame& frame)
{
    // A failed read leaves the buffer as the source left it, as read() always did.
    const bool ok = read(frame.bgrBuffer());
    frame.useBgrBuffer();
    return ok;
}

struct ImageSequenceSource::Private
{
    QVector<cv::Mat> frames;
    bool live = true;
    bool loop = true;
    double fps = 25.0;
    bool openFails = false;
    int readFailsFrom = -1;
    bool opened = false;
    int next = 0;
    qint64 delivered = 0;
    int reads = 0;
};

ImageSequenceSource::ImageSequenceSource(QList<QImage> frames, bool live, bool loop, double fps)
    : d(std::make_unique<Private>())
{
    silenceOpenCvLog();
    d->live = live;
    d->loop = loop;
    d->fps = fps;
    d->frames.reserve(frames.size());
    for (const QImage& image : frames) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        if (rgb.isNull())
            continue;
        const cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3,
            const_cast<uchar*>(rgb.constBits()), static_cast<size_t>(rgb.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
        d->frames.append(bgr);
    }
}

ImageSequenceSource::~ImageSequenceSource() = default;

void ImageSequenceSource::setOpenFails(bool fails)
{
    d->openFails = fails;
}

void ImageSequenceSource::setReadFailsFrom(int index)
{
    d->readFailsFrom = index;
}

bool ImageSequenceSource::open(const QSize&, int)
{
    d->opened = !d->openFails;
    d->next = 0;
    d->delivered = 0;
    d->reads = 0;
    return d->opened;
}

bool ImageSequenceSource::isOpened() const
{
    return d->opened;
}

bool ImageSequenceSource::read(cv::Mat& frame)
{
    if (!d->opened)
        return false;
    const int attempt = d->reads++;
    if (d->readFailsFrom >= 0 && attempt >= d->readFailsFrom)
        return false;
    if (d->next >= d->frames.size()) {
        if (!d->loop || d->frames.isEmpty())
            return false;
        d->next = 0;
    }
    d->frames.at(d->next).copyTo(frame);
    ++d->next;
    ++d->delivered;
    return true;
}

void ImageSequenceSource::release()
{
    d->opened = false;
}

bool ImageSequenceSource::isLive() const
{
    return d->live;
}

double ImageSequenceSource::position() const
{
    // Counted over loops, so a looping sequence's clock keeps running forward.
    if (d->delivered == 0 || d->fps <= 0.0)
        return 0.0;
    return static_cast<double>(d->delivered - 1) / d->fps;
}

qint64 ImageSequenceSource::frameCount() const
{
    return d->live || d->loop ? 0 : d->frames.size();
}

bool ImageSequenceSource::atEnd() const
{
    return !d->loop && d->next >= d->frames.size();
}

double ImageSequenceSource::frameRate() const
{
    return d->live ? 0.0 : d->fps;
}
