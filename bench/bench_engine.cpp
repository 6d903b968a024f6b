// SPDX-License-Identifier: GPL-2.0-or-later
// Per-frame cost of the steps of a frame's way on real footage (vtest.avi from
// opencv-doc: people walking through a hall), scaled to common camera sizes.

#include "allocationcounter.h"
#include "captureconfig.h"
#include "capturedframe.h"
#include "frameconversion.h"
#include "framepipeline.h"
#include "motiondetector.h"
#include "savefilesystem.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>
#include <opencv2/videoio.hpp>
#include <vector>

namespace {

const char* const footage = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";
constexpr int firstFrame = 500; // the busy part: several people cross
constexpr int frameCount = 32;
constexpr int threshold = 30;
constexpr double frameSeconds = 0.1;

const std::vector<cv::Mat>& framesAt(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
    auto& frames = cache[{ width, height }];
    if (frames.empty()) {
        cv::VideoCapture capture(footage, cv::CAP_FFMPEG);
        capture.set(cv::CAP_PROP_POS_FRAMES, firstFrame);
        cv::Mat frame;
        while (static_cast<int>(frames.size()) < frameCount && capture.read(frame)) {
            cv::Mat scaled;
            cv::resize(frame, scaled, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
            frames.push_back(scaled);
        }
    }
    return frames;
}

/** The first frame of the busy part over and over: a camera watching a hall where nothing moves. */
const std::vector<cv::Mat>& stillFramesAt(int width, int height)
{
    static std::map<std::pair<int, int>, std::vector<cv::Mat>> cache;
    auto& frames = cache[{ width, height }];
    if (frames.empty()) {
        const std::vector<cv::Mat>& moving = framesAt(width, height);
        if (!moving.empty())
            frames.assign(moving.size(), moving.front());
    }
    return frames;
}

/** Reports heap allocations per iteration over the timed loop. */
class AllocationsPerFrame
{
public:
    explicit AllocationsPerFrame(benchmark::State& state)
        : state(state)
        , start(AllocationCounter::count())
    { }
    ~AllocationsPerFrame()
    {
        state.counters["allocs"]
            = benchmark::Counter(static_cast<double>(AllocationCounter::count() - start),
                benchmark::Counter::kAvgIterations);
    }

private:
    benchmark::State& state;
    std::int64_t start;
};

bool usable(benchmark::State& state, const std::vector<cv::Mat>& frames)
{
    if (frames.size() < 8) {
        state.SkipWithError("vtest.avi (opencv-doc) is not readable");
        return false;
    }
    return true;
}

MotionDetector::Drawing fullDrawing()
{
    MotionDetector::Drawing drawing;
    drawing.showGlobalMarker = true;
    drawing.showComponentMarkers = true;
    drawing.historyColor = QColor(Qt::blue);
    return drawing;
}

void BM_toQImage(benchmark::State& state)
{
    const auto& frames = framesAt(state.range(0), state.range(1));
    if (!usable(state, frames))
        return;
    size_t i = 0;
    AllocationsPerFrame allocations(state);
    for (auto _ : state) {
        QImage image = toQImage(frames[i++ % frames.size()], false);
        benchmark::DoNotOptimize(image.constBits());
    }
}

void BM_drawTimestamp(benchmark::State& state)
{
    const auto& frames = framesAt(state.range(0), state.range(1));
    if (!usable(state, frames))
        return;
    QImage image = toQImage(frames.front(), false);
    AllocationsPerFrame allocations(state);
    for (auto _ : state) {
        drawTimestamp(image);
        benchmark::DoNotOptimize(image.constBits());
    }
}

/**
 * The detector alone. Arguments after the size: scene (0 still, 1 moving) and
 * markers (0 none, 1 whole picture and components).
 */
void BM_detectMotion(benchmark::State& state)
{
    const bool moving = state.range(2) != 0;
    const auto& frames = moving ? framesAt(state.range(0), state.range(1))
                                : stillFramesAt(state.range(0), state.range(1));
    if (!usable(state, frames))
        return;
    MotionDetector detector;
    MotionDetector::Drawing drawing = fullDrawing();
    drawing.showGlobalMarker = drawing.showComponentMarkers = state.range(3) != 0;
    cv::Mat view;
    double now = 1.0;
    size_t i = 0;
    // Working images are made on the first calls, and a still scene forgets what the first
    // frames were compared with after a second; the loop measures the steady state.
    for (; i < frames.size() / 2; ++i) {
        now += frameSeconds;
        detector.detect(frames[i], view, threshold, now, 1, drawing);
    }
    AllocationsPerFrame allocations(state);
    for (auto _ : state) {
        now += frameSeconds;
        benchmark::DoNotOptimize(
            detector.detect(frames[i++ % frames.size()], view, threshold, now, 1, drawing));
    }
}

/**
 * The detector's steps as OpenCV calls over the whole picture, on buffers made beforehand:
 * the cost of the detector before it kept to the part of the picture with motion history.
 */
void BM_detectorOpenCvCallsAlone(benchmark::State& state)
{
    const auto& frames = framesAt(state.range(0), state.range(1));
    if (!usable(state, frames))
        return;
    const cv::Size size = frames.front().size();
    cv::Mat ring[4];
    for (cv::Mat& slot : ring)
        slot = cv::Mat::zeros(size, CV_8UC1);
    cv::Mat history = cv::Mat::zeros(size, CV_32FC1);
    cv::Mat orientation(size, CV_32FC1), segments(size, CV_32FC1), mask(size, CV_8UC1);
    cv::Mat red(size, CV_8UC1), green(size, CV_8UC1), blue(size, CV_8UC1), view(size, CV_8UC3);
    std::vector<cv::Rect> rectangles;
    int index = 0;
    auto step = [&](const cv::Mat& frame, double now) {
        const int i1 = index;
        const int i2 = (index + 1) % 4;
        index = i2;
        cv::cvtColor(frame, ring[i1], cv::COLOR_BGR2GRAY);
        cv::absdiff(ring[i1], ring[i2], ring[i2]);
        cv::threshold(ring[i2], ring[i2], threshold, 1.0, cv::THRESH_BINARY);
        cv::motempl::updateMotionHistory(ring[i2], history, now, 1.0);
        history.convertTo(mask, CV_8U, 255.0, (1.0 - now) * 255.0);
        mask.convertTo(red, CV_8U, 0.0, 0);
        mask.convertTo(green, CV_8U, 0.0, 0);
        mask.convertTo(blue, CV_8U, 1.0, 0);
        const cv::Mat planes[3] = { blue, green, red };
        cv::merge(planes, 3, view);
        cv::motempl::calcMotionGradient(history, mask, orientation, 0.5, 0.05, 3);
        rectangles.clear();
        cv::motempl::segmentMotion(history, segments, rectangles, now, 0.5);
        for (int k = -1; k < static_cast<int>(rectangles.size()); ++k) {
            const cv::Rect rect = k < 0 ? cv::Rect(cv::Point(), size) : rectangles[k];
            if (k >= 0 && rect.width + rect.height < 100)
                continue;
            const double changed = cv::norm(ring[i2](rect), cv::NORM_L1);
            if (rect.area() * 0.05 > changed)
                continue;
            const double angle = cv::motempl::calcGlobalOrientation(
                orientation(rect), mask(rect), history(rect), now, 1.0);
            const double scale = size.height * (k < 0 ? 100.0 : 30.0) / 300.0;
            const cv::Point centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
            cv::circle(view, centre, cvRound(1.2 * scale), cv::Scalar(0, 0, 255), 3, cv::LINE_AA);
            const double theta = (360.0 - angle) * CV_PI / 180.0;
            cv::line(view, centre,
                cv::Point(cvRound(centre.x + scale * std::cos(theta)),
                    cvRound(centre.y - scale * std::sin(theta))),
                cv::Scalar(0, 0, 255), 3, cv::LINE_AA);
        }
    };
    double now = 1.0;
    size_t i = 0;
    // Same start as the detector's benchmark on the moving scene, so both see the same frames
    // at the same times.
    for (; i < frames.size() / 2; ++i) {
        now += frameSeconds;
        step(frames[i], now);
    }
    AllocationsPerFrame allocations(state);
    for (auto _ : state) {
        now += frameSeconds;
        step(frames[i++ % frames.size()], now);
        benchmark::DoNotOptimize(view.data);
    }
}

/** A view that keeps the newest picture of each kind until the next, as VideoWidget does. */
class KeepingView : public FramePipeline::Outputs
{
public:
    void showFrame(const QImage& picture) override { frame = picture; }
    void showMotionPicture(const QImage& picture) override { motionPicture = picture; }
    void motion() override { }
    void savePicture(
        const QImage&, const QString&, const QString&, bool, const MotionSummary&) override
    { }
    void recordingStarted() override { }
    void recordingStopped(const QString&) override { }
    void recordingSaved(const QString&) override { }
    void saveFailed(const QString&, const SaveError&) override { }

    QImage frame;
    QImage motionPicture;
};

/**
 * One frame through the FramePipeline as the window runs it after the read,
 * with every option on: the picture with its timestamp, the detector with both
 * kinds of markers, the motion picture, both shown.
 */
void BM_captureStep(benchmark::State& state)
{
    const auto& frames = framesAt(state.range(0), state.range(1));
    if (!usable(state, frames))
        return;
    CaptureConfig config;
    config.detectionThreshold = threshold;
    config.timestamp = true;
    config.motionDetection = true;
    config.showGlobalMarker = true;
    config.showComponentMarkers = true;
    KeepingView view;
    FramePipeline pipeline(view, SaveFileSystem::real());
    pipeline.begin(config, { true, 0.0 });
    CapturedFrame frame;
    double now = 1.0;
    size_t i = 0;
    auto next = [&] {
        frames[i++ % frames.size()].copyTo(frame.bgrBuffer());
        frame.useBgrBuffer();
        now += frameSeconds;
    };
    next();
    pipeline.process(frame, now, FramePipeline::RecordRequest::None);
    AllocationsPerFrame allocations(state);
    for (auto _ : state) {
        // The copy stands in for the read, which leaves the frame in the same buffer.
        next();
        pipeline.process(frame, now, FramePipeline::RecordRequest::None);
        benchmark::DoNotOptimize(view.motionPicture.constBits());
    }
    pipeline.end();
}

void sizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({ 640, 480 })->Args({ 1280, 720 })->Args({ 1920, 1080 });
    // A whole number of passes over the footage, so every benchmark sees the same frames.
    benchmark->ArgNames({ "w", "h" })->Unit(benchmark::kMillisecond)->Iterations(2 * frameCount);
}

void detectorCases(benchmark::internal::Benchmark* benchmark)
{
    for (const auto& size : { std::pair<int, int> { 640, 480 }, { 1280, 720 }, { 1920, 1080 } })
        for (int scene : { 0, 1 })
            for (int markers : { 0, 1 })
                benchmark->Args({ size.first, size.second, scene, markers });
    benchmark->ArgNames({ "w", "h", "moving", "markers" })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(2 * frameCount);
}

} // namespace

BENCHMARK(BM_toQImage)->Apply(sizes);
BENCHMARK(BM_drawTimestamp)->Apply(sizes);
BENCHMARK(BM_detectMotion)->Apply(detectorCases);
BENCHMARK(BM_detectorOpenCvCallsAlone)->Apply(sizes);
BENCHMARK(BM_captureStep)->Apply(sizes);

int main(int argc, char** argv)
{
    // Fonts for the timestamp need a GUI application; no display is needed.
    int qtArgc = 3;
    char platformOption[] = "-platform";
    char platform[] = "offscreen";
    char* qtArgv[] = { argv[0], platformOption, platform, nullptr };
    QGuiApplication app(qtArgc, qtArgv);

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
