// SPDX-License-Identifier: GPL-2.0-or-later
#include "framesource.h"

#include "capturedframe.h"
#include "ffmpegsource.h"
#include "opencvlog.h"
#include "videodevices.h"

#include <opencv2/core.hpp>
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
