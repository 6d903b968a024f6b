// SPDX-License-Identifier: GPL-2.0-or-later
// Size and quality of the two recording formats on real footage: vtest.avi
// from opencv-doc (795 frames at 10 fps, 768x576), scaled to each camera size,
// recorded through each sink on this thread. Prints, per format and size, the
// megabytes per minute of recording, the mean SSIM of the recorded frames
// against the frames given (grey, 11x11 Gaussian window), and the processor
// time the encoder took per frame (all of the process's threads: x264 has its own).

#include "mp4videosink.h"
#include "videosink.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <ctime>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace {

const char* const footage = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

double processSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double ssim(const cv::Mat& a, const cv::Mat& b)
{
    // The usual constants for 8-bit pictures.
    const double c1 = 6.5025;
    const double c2 = 58.5225;
    cv::Mat x;
    cv::Mat y;
    cv::cvtColor(a, x, cv::COLOR_BGR2GRAY);
    cv::cvtColor(b, y, cv::COLOR_BGR2GRAY);
    x.convertTo(x, CV_64F);
    y.convertTo(y, CV_64F);
    const cv::Size window(11, 11);
    cv::Mat muX;
    cv::Mat muY;
    cv::GaussianBlur(x, muX, window, 1.5);
    cv::GaussianBlur(y, muY, window, 1.5);
    cv::Mat xx;
    cv::Mat yy;
    cv::Mat xy;
    cv::GaussianBlur(x.mul(x), xx, window, 1.5);
    cv::GaussianBlur(y.mul(y), yy, window, 1.5);
    cv::GaussianBlur(x.mul(y), xy, window, 1.5);
    const cv::Mat muXX = muX.mul(muX);
    const cv::Mat muYY = muY.mul(muY);
    const cv::Mat muXY = muX.mul(muY);
    const cv::Mat sigmaX = xx - muXX;
    const cv::Mat sigmaY = yy - muYY;
    const cv::Mat sigmaXY = xy - muXY;
    cv::Mat numerator = (2 * muXY + c1).mul(2 * sigmaXY + c2);
    cv::Mat denominator = (muXX + muYY + c1).mul(sigmaX + sigmaY + c2);
    cv::Mat map;
    cv::divide(numerator, denominator, map);
    return cv::mean(map)[0];
}

struct Result
{
    double mbPerMinute = 0.0;
    double meanSsim = 0.0;
    double cpuMsPerFrame = 0.0;
};

Result measure(VideoSink& sink, const std::vector<cv::Mat>& frames, double fps)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.") + sink.suffix());
    const cv::Size size = frames.front().size();
    QString error;
    if (!sink.open(path, size, fps, &error)) {
        std::fprintf(stderr, "cannot record: %s\n", qPrintable(error));
        return {};
    }
    const double before = processSeconds();
    for (size_t i = 0; i < frames.size(); ++i)
        sink.write(frames[i], double(i) / fps);
    sink.release();
    const double cpu = processSeconds() - before;

    Result result;
    const double minutes = double(frames.size()) / fps / 60.0;
    result.mbPerMinute = double(QFileInfo(path).size()) / 1e6 / minutes;
    result.cpuMsPerFrame = cpu * 1000.0 / double(frames.size());
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat decoded;
    double total = 0.0;
    size_t count = 0;
    while (count < frames.size() && video.read(decoded)) {
        const cv::Mat& given = frames[count];
        // 4:2:0 leaves out an odd row or column; compare what both have.
        const cv::Rect common(
            0, 0, std::min(given.cols, decoded.cols), std::min(given.rows, decoded.rows));
        total += ssim(given(common), decoded(common));
        ++count;
    }
    result.meanSsim = count > 0 ? total / double(count) : 0.0;
    if (count != frames.size())
        std::fprintf(stderr, "decoded %zu of %zu frames\n", count, frames.size());
    return result;
}

} // namespace

int main()
{
    cv::VideoCapture capture(footage, cv::CAP_FFMPEG);
    if (!capture.isOpened()) {
        std::fprintf(stderr, "needs %s (Debian's opencv-doc)\n", footage);
        return 1;
    }
    const double fps = capture.get(cv::CAP_PROP_FPS);
    std::vector<cv::Mat> original;
    for (cv::Mat frame; capture.read(frame);)
        original.push_back(frame.clone());

    std::printf("| Size | Format | MB per minute | SSIM | Encoder CPU per frame |\n");
    std::printf("| --- | --- | --- | --- | --- |\n");
    for (const cv::Size size : { cv::Size(640, 480), cv::Size(1280, 720) }) {
        std::vector<cv::Mat> frames;
        for (const cv::Mat& frame : original) {
            cv::Mat scaled;
            cv::resize(frame, scaled, size, 0, 0, cv::INTER_AREA);
            frames.push_back(scaled);
        }
        const std::unique_ptr<VideoSink> sinks[]
            = { std::make_unique<OpenCvVideoSink>(), std::make_unique<Mp4VideoSink>() };
        for (const std::unique_ptr<VideoSink>& sink : sinks) {
            const Result result = measure(*sink, frames, fps);
            std::printf("| %dx%d | %s | %.2f | %.4f | %.2f ms |\n", size.width, size.height,
                qPrintable(sink->suffix()), result.mbPerMinute, result.meanSsim,
                result.cpuMsPerFrame);
        }
    }
    return 0;
}
