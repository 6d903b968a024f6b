// SPDX-License-Identifier: GPL-2.0-or-later
// CPU time per frame of the whole spy pipeline on MJPEG footage: vtest.avi from
// opencv-doc looped once and scaled to three camera sizes (made with ffmpeg on the
// first run), or a synthetic scene of walkers where ffmpeg or vtest.avi is missing.
//
// BM_spyStages runs the spy session's FramePipeline on the benchmark's thread and
// splits its CPU time by stage; BM_spySession runs the capture session as
// `--spy --source` does and counts the CPU time of the whole process (every
// thread), its system time and its page faults.

#include "allocationcounter.h"
#include "captureconfig.h"
#include "capturedframe.h"
#include "enginetestsupport.h"
#include "framepipeline.h"
#include "framesource.h"
#include "imagesequencesource.h"
#include "picturewriter.h"
#include "savefilesystem.h"
#include "spyconfig.h"
#include "workthread.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/resource.h>

#ifndef ZAV_BENCH_CLIPS
#define ZAV_BENCH_CLIPS ""
#endif
#ifndef ZAV_BENCH_FOOTAGE
#define ZAV_BENCH_FOOTAGE ""
#endif

namespace {

constexpr int threshold = 30;
constexpr int captureImageDelay = 1;

double threadCpuMs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

/**
 * People-sized blocks crossing a grey hall from both sides, some at a walk and
 * some slower, with a little texture so the encoder has detail to keep.
 */
bool writeWalkers(const QString& path, int width, int height, int frames)
{
    cv::VideoWriter writer(path.toStdString(), cv::CAP_OPENCV_MJPEG,
        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(width, height));
    if (!writer.isOpened())
        return false;
    cv::Mat background(height, width, CV_8UC3);
    cv::randu(background, cv::Scalar::all(90), cv::Scalar::all(110));
    cv::GaussianBlur(background, background, cv::Size(5, 5), 0);
    const int walkerWidth = width / 20;
    const int walkerHeight = height / 4;
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame = background.clone();
        for (int w = 0; w < 6; ++w) {
            const int speed = 2 + w % 3 * 2;
            const int lane = height / 3 + (w * height / 12) % (height / 2);
            const int span = width + walkerWidth;
            int x = (i * speed + w * span / 6) % span - walkerWidth;
            if (w % 2 == 1)
                x = width - x - walkerWidth;
            const cv::Scalar colour(40 + w * 30, 60 + w * 20, 200 - w * 25);
            cv::rectangle(frame, cv::Rect(x, lane, walkerWidth, walkerHeight), colour, cv::FILLED);
        }
        writer.write(frame);
    }
    return true;
}

/**
 * The clip for a size: vtest.avi looped once and scaled, as MJPEG, made with ffmpeg into the
 * build's clip folder on first use (or taken from ZAV_BENCH_CLIPS in the environment); a
 * synthetic scene of walkers where ffmpeg or vtest.avi is missing.
 */
QString clipFor(int width, int height)
{
    static std::map<std::pair<int, int>, QString> clips;
    static QTemporaryDir synthetic;
    QString& clip = clips[{ width, height }];
    if (!clip.isEmpty())
        return clip;
    const QString folder = qEnvironmentVariable("ZAV_BENCH_CLIPS", QStringLiteral(ZAV_BENCH_CLIPS));
    const QString name = QStringLiteral("clip_%1x%2.avi").arg(width).arg(height);
    const QString path = QDir(folder).filePath(name);
    const QString footage = QStringLiteral(ZAV_BENCH_FOOTAGE);
    if (!QFileInfo::exists(path) && QFileInfo::exists(footage) && QDir().mkpath(folder)) {
        const QString part = path + QStringLiteral(".part.avi");
        if (runFfmpeg({ QStringLiteral("-stream_loop"), QStringLiteral("1"), QStringLiteral("-i"),
                          footage, QStringLiteral("-vf"),
                          QStringLiteral("scale=%1:%2:flags=bicubic,format=yuvj420p")
                              .arg(width)
                              .arg(height),
                          QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-q:v"),
                          QStringLiteral("3"), QStringLiteral("-an"), part },
                600000))
            QFile::rename(part, path);
        else
            QFile::remove(part);
    }
    if (QFileInfo::exists(path)) {
        clip = path;
    } else if (synthetic.isValid()) {
        const QString made = synthetic.filePath(name);
        if (writeWalkers(made, width, height, 300))
            clip = made;
    }
    return clip;
}

/** Adds @p value per frame as a counter that benchmark averages over repetitions. */
void perFrame(benchmark::State& state, const char* name, double value, qint64 frames)
{
    state.counters[name] = frames > 0 ? value / static_cast<double>(frames) : 0.0;
}

/**
 * What the spy pipeline hands out, taken as the session takes it, except that a
 * picture to save is only encoded as PNG (on this thread, timed and counted
 * apart): the writer thread's file work is left out.
 */
class EncodingOutputs : public FramePipeline::Outputs
{
public:
    void showFrame(const QImage&) override { }
    void showMotionPicture(const QImage&) override { }
    void motion() override { }
    void savePicture(
        const QImage& picture, const QString&, const QString&, bool, const MotionSummary&) override
    {
        const std::int64_t a0 = AllocationCounter::count();
        const double t0 = threadCpuMs();
        PictureWriter::encodePng(picture, PictureWriter::pngCompressionLevel, &png, &error);
        encodeMs += threadCpuMs() - t0;
        encodeAllocations += AllocationCounter::count() - a0;
        ++pictures;
    }
    void recordingStarted() override { }
    void recordingStopped(const QString&) override { }
    void recordingSaved(const QString&) override { }
    void saveFailed(const QString&, const SaveError&) override { }

    QByteArray png;
    QString error;
    double encodeMs = 0.0;
    std::int64_t encodeAllocations = 0;
    int pictures = 0;
};

/**
 * One pass over a clip through the FramePipeline the spy session runs, each
 * stage timed by the thread's CPU clock: read (demux and decode), convert (the
 * grey picture the detector compares), pipeline (detection, the motion
 * policy, and the timestamped picture of each motion), and encode (the PNG of
 * each picture saved). Each iteration is one whole clip.
 */
void BM_spyStages(benchmark::State& state)
{
    const QString clip = clipFor(state.range(0), state.range(1));
    if (clip.isEmpty()) {
        state.SkipWithError("no clip and no synthetic footage");
        return;
    }
    double read = 0.0, convert = 0.0, pipelined = 0.0, encode = 0.0;
    // Heap allocations of the stages that run on every frame.
    std::int64_t readAllocations = 0, convertAllocations = 0, pipelineAllocations = 0;
    qint64 frames = 0;
    int pictures = 0;
    for (auto _ : state) {
        std::unique_ptr<FrameSource> source = makeMediaSource(clip);
        if (!source->open(QSize(), 0)) {
            state.SkipWithError("the clip does not open");
            return;
        }
        CaptureConfig config;
        config.mediaSource = clip;
        config.detectionThreshold = threshold;
        config.captureImageDelay = captureImageDelay;
        EncodingOutputs outputs;
        FramePipeline pipeline(outputs, SaveFileSystem::real());
        pipeline.begin(spyCaptureConfig(config), { false, source->frameRate() });
        CapturedFrame frame;
        for (;;) {
            const std::int64_t a0 = AllocationCounter::count();
            const double t0 = threadCpuMs();
            if (!source->grab(frame) || frame.empty())
                break;
            const double t1 = threadCpuMs();
            const std::int64_t a1 = AllocationCounter::count();
            frame.grey();
            const double t2 = threadCpuMs();
            const std::int64_t a2 = AllocationCounter::count();
            const double encodedBefore = outputs.encodeMs;
            const std::int64_t encodeAllocationsBefore = outputs.encodeAllocations;
            pipeline.process(frame, source->position(), FramePipeline::RecordRequest::None);
            const double t3 = threadCpuMs();
            const std::int64_t a3 = AllocationCounter::count();
            const double encoded = outputs.encodeMs - encodedBefore;
            read += t1 - t0;
            convert += t2 - t1;
            pipelined += t3 - t2 - encoded;
            encode += encoded;
            readAllocations += a1 - a0;
            convertAllocations += a2 - a1;
            pipelineAllocations += a3 - a2 - (outputs.encodeAllocations - encodeAllocationsBefore);
            ++frames;
        }
        pipeline.end();
        pictures += outputs.pictures;
    }
    perFrame(state, "read_ms", read, frames);
    perFrame(state, "convert_ms", convert, frames);
    perFrame(state, "pipeline_ms", pipelined, frames);
    perFrame(state, "encode_ms", encode, frames);
    perFrame(state, "cpu_ms", read + convert + pipelined + encode, frames);
    perFrame(state, "read_allocs", static_cast<double>(readAllocations), frames);
    perFrame(state, "convert_allocs", static_cast<double>(convertAllocations), frames);
    perFrame(state, "pipeline_allocs", static_cast<double>(pipelineAllocations), frames);
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.counters["pictures"] = static_cast<double>(pictures) / state.iterations();
}

struct Usage
{
    double userMs = 0.0;
    double systemMs = 0.0;
    long minorFaults = 0;
    std::int64_t allocations = 0;

    static Usage now()
    {
        rusage usage {};
        getrusage(RUSAGE_SELF, &usage);
        Usage u;
        u.userMs = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
        u.systemMs = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
        u.minorFaults = usage.ru_minflt;
        u.allocations = AllocationCounter::count();
        return u;
    }
};

/**
 * The capture session in spy mode over a whole clip, pictures written to a
 * temporary folder: the CPU time of every thread of the process (capture,
 * picture writer, decoder and OpenCV workers) per frame, as /usr/bin/time
 * would count it without the program's start.
 */
void BM_spySession(benchmark::State& state)
{
    const QString clip = clipFor(state.range(0), state.range(1));
    if (clip.isEmpty()) {
        state.SkipWithError("no clip and no synthetic footage");
        return;
    }
    double user = 0.0, system = 0.0;
    long faults = 0;
    std::int64_t allocations = 0;
    qint64 frames = 0;
    int pictures = 0;
    for (auto _ : state) {
        QTemporaryDir folder;
        CaptureConfig config;
        config.mediaSource = clip;
        config.savePath = folder.path();
        config.detectionThreshold = threshold;
        config.captureImageDelay = captureImageDelay;
        WorkThread session;
        QEventLoop loop;
        QObject::connect(&session, &WorkThread::sourceFinished, &loop, &QEventLoop::quit);
        QObject::connect(&session, &WorkThread::webcamError, &loop, &QEventLoop::quit);
        const Usage before = Usage::now();
        const int savedBefore = session.picturesSaved();
        session.startWebcam(spyCaptureConfig(config));
        loop.exec();
        session.wait();
        const Usage after = Usage::now();
        user += after.userMs - before.userMs;
        system += after.systemMs - before.systemMs;
        faults += after.minorFaults - before.minorFaults;
        allocations += after.allocations - before.allocations;
        frames += session.framesRead();
        pictures += session.picturesSaved() - savedBefore;
    }
    perFrame(state, "cpu_ms", user + system, frames);
    perFrame(state, "sys_ms", system, frames);
    perFrame(state, "faults", static_cast<double>(faults), frames);
    perFrame(state, "allocs", static_cast<double>(allocations), frames);
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.counters["pictures"] = static_cast<double>(pictures) / state.iterations();
}

/**
 * The capture session as the window runs it over a whole clip: every frame made
 * into a timestamped picture and published, the motion picture with both kinds
 * of markers, and a view that keeps the last picture of each until the next, as
 * VideoWidget does. Counted like BM_spySession.
 */
void BM_windowSession(benchmark::State& state)
{
    const QString clip = clipFor(state.range(0), state.range(1));
    if (clip.isEmpty()) {
        state.SkipWithError("no clip and no synthetic footage");
        return;
    }
    double user = 0.0, system = 0.0;
    long faults = 0;
    std::int64_t allocations = 0;
    qint64 frames = 0;
    qint64 shown = 0;
    for (auto _ : state) {
        CaptureConfig config;
        config.mediaSource = clip;
        config.detectionThreshold = threshold;
        config.timestamp = true;
        config.motionDetection = true;
        config.disableDisplay = false;
        config.showGlobalMarker = true;
        config.showComponentMarkers = true;
        WorkThread session;
        QImage picture;
        QImage motionPicture;
        QObject::connect(&session, &WorkThread::renderedImage, [&](const QImage& image) {
            picture = image;
            ++shown;
        });
        QObject::connect(&session, &WorkThread::renderedImageM,
            [&](const QImage& image) { motionPicture = image; });
        QEventLoop loop;
        QObject::connect(&session, &WorkThread::sourceFinished, &loop, &QEventLoop::quit);
        QObject::connect(&session, &WorkThread::webcamError, &loop, &QEventLoop::quit);
        const Usage before = Usage::now();
        session.startWebcam(config);
        loop.exec();
        session.wait();
        const Usage after = Usage::now();
        user += after.userMs - before.userMs;
        system += after.systemMs - before.systemMs;
        faults += after.minorFaults - before.minorFaults;
        allocations += after.allocations - before.allocations;
        frames += session.framesRead();
    }
    perFrame(state, "cpu_ms", user + system, frames);
    perFrame(state, "sys_ms", system, frames);
    perFrame(state, "faults", static_cast<double>(faults), frames);
    perFrame(state, "allocs", static_cast<double>(allocations), frames);
    state.counters["frames"] = static_cast<double>(frames) / state.iterations();
    state.counters["shown"] = static_cast<double>(shown) / state.iterations();
}

/**
 * What the window's Snapshot costs the GUI thread: WorkThread::saveFrameImage()
 * on a running 1280x720 session with the timestamp on. It takes the newest
 * picture (shared, not copied) and queues it; encoding and writing happen on
 * the writer's thread, outside the timed call, which waits for each picture to
 * be saved before the next. Reports the mean and the longest call.
 */
void BM_snapshotCall(benchmark::State& state)
{
    QImage picture(1280, 720, QImage::Format_RGB888);
    picture.fill(Qt::darkGray);
    QTemporaryDir folder;
    CaptureConfig config;
    config.savePath = folder.path();
    config.timestamp = true;
    config.motionDetection = false;
    WorkThread session;
    session.setFrameSourceFactory([picture](int) -> std::unique_ptr<FrameSource> {
        return std::make_unique<ImageSequenceSource>(QList<QImage> { picture }, true, true, 25.0);
    });
    session.startWebcam(config);
    auto settle = [&](auto done) {
        QElapsedTimer waited;
        waited.start();
        while (!done() && waited.elapsed() < 10000) {
            QCoreApplication::processEvents();
            QThread::msleep(1);
        }
        return done();
    };
    if (!settle([&] { return session.framesRead() > 2; })) {
        state.SkipWithError("the session shows no picture");
        return;
    }
    double longest = 0.0;
    double total = 0.0;
    for (auto _ : state) {
        const int saved = session.picturesSaved();
        const auto start = std::chrono::steady_clock::now();
        const bool queued = session.saveFrameImage();
        const std::chrono::duration<double, std::milli> took
            = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count() / 1000.0);
        longest = std::max(longest, took.count());
        total += took.count();
        if (!queued || !settle([&] { return session.picturesSaved() > saved; })) {
            state.SkipWithError("the snapshot was not saved");
            break;
        }
    }
    session.stopWebcam();
    session.wait();
    state.counters["mean_ms"] = total / static_cast<double>(state.iterations());
    state.counters["longest_ms"] = longest;
}

void clipSizes(benchmark::internal::Benchmark* benchmark)
{
    benchmark->Args({ 640, 480 })->Args({ 768, 576 })->Args({ 1280, 720 });
    // One iteration is a whole clip; --benchmark_repetitions gives the spread.
    benchmark->ArgNames({ "w", "h" })->Unit(benchmark::kMillisecond)->Iterations(1);
}

} // namespace

BENCHMARK(BM_spyStages)->Apply(clipSizes);
BENCHMARK(BM_spySession)->Apply(clipSizes)->UseRealTime();
BENCHMARK(BM_windowSession)->Apply(clipSizes)->UseRealTime();
BENCHMARK(BM_snapshotCall)->Unit(benchmark::kMillisecond)->Iterations(30)->UseManualTime();
