#include "videosink.h"

#include "opencvlog.h"

#include <QFile>
#include <opencv2/videoio.hpp>

struct OpenCvVideoSink::Private
{
    cv::VideoWriter writer;
};

OpenCvVideoSink::OpenCvVideoSink()
    : d(std::make_unique<Private>())
{
    silenceOpenCvLog();
}

OpenCvVideoSink::~OpenCvVideoSink() = default;

bool OpenCvVideoSink::open(const QString& path, const cv::Size& size, double fps, QString* error)
{
    try {
        if (d->writer.open(QFile::encodeName(path).toStdString(), cv::CAP_FFMPEG,
                cv::VideoWriter::fourcc('X', 'V', 'I', 'D'), fps, size, true))
            return true;
        // OpenCV keeps FFmpeg's reason to its log.
        *error = QStringLiteral("The video writer cannot record %1x%2 frames at %3 fps")
                     .arg(size.width)
                     .arg(size.height)
                     .arg(fps);
    } catch (const cv::Exception& exception) {
        *error = QString::fromStdString(exception.msg);
    }
    d->writer.release();
    return false;
}

void OpenCvVideoSink::write(const cv::Mat& frame)
{
    d->writer.write(frame);
}

void OpenCvVideoSink::release()
{
    d->writer.release();
}
