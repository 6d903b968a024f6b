// Cost of saving: the PNG encoder's levels on a real camera frame (vtest.avi
// from opencv-doc, scaled to 1280x720), a whole picture save, and the checks
// the recorder makes for a full disk or a vanished folder.

#include "frameconversion.h"
#include "picturewriter.h"
#include "savefilesystem.h"
#include "savefolder.h"
#include "videorecorder.h"

#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

const char* const footage = "/usr/share/doc/opencv-doc/examples/data/vtest.avi";

const cv::Mat& cameraFrame()
{
    static cv::Mat frame;
    if (frame.empty()) {
        cv::VideoCapture capture(footage, cv::CAP_FFMPEG);
        cv::Mat first;
        if (capture.read(first))
            cv::resize(first, frame, cv::Size(1280, 720), 0, 0, cv::INTER_LINEAR);
    }
    return frame;
}

const QImage& cameraPicture()
{
    static const QImage picture = cameraFrame().empty() ? QImage() : toQImage(cameraFrame(), false);
    return picture;
}

void BM_encodePng(benchmark::State& state)
{
    const QImage& picture = cameraPicture();
    if (picture.isNull()) {
        state.SkipWithError("vtest.avi (opencv-doc) is not readable");
        return;
    }
    const int level = static_cast<int>(state.range(0));
    QByteArray bytes;
    QString error;
    for (auto _ : state) {
        if (!PictureWriter::encodePng(picture, level, &bytes, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        benchmark::DoNotOptimize(bytes.constData());
    }
    state.counters["KiB"] = static_cast<double>(bytes.size()) / 1024.0;
}

// Encode, temporary, fsync, rename: what one snapshot costs the writer's thread
// (the caller only queues it).
void BM_savePicture(benchmark::State& state)
{
    const QImage& picture = cameraPicture();
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    if (picture.isNull() || !folder.isValid()) {
        state.SkipWithError("no picture or no folder");
        return;
    }
    PictureWriter writer;
    for (auto _ : state) {
        writer.save(picture, folder.path(), QStringLiteral("snapshot"));
        writer.waitForIdle();
    }
}

// The checks the recorder makes before every checkInterval-th frame: the
// temporary still in its folder (lstat) and the free space (statvfs).
void BM_recorderChecks(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    SaveFileSystem& fileSystem = SaveFileSystem::real();
    QString temporary;
    int descriptor = -1;
    if (!folder.isValid()
        || createTemporary(fileSystem, folder.path(), QStringLiteral("vid0101T000000"),
            QStringLiteral("avi"), &temporary, &descriptor)
               .failed()) {
        state.SkipWithError("no folder");
        return;
    }
    FileStatus status;
    SpaceStatus space;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fileSystem.status(temporary, &status).failed());
        benchmark::DoNotOptimize(fileSystem.space(folder.path(), &space).failed());
    }
    fileSystem.close(descriptor);
}

// A whole recorded frame at 1280x720 with the checks before every frame
// (interval 1) and at the default interval; the difference is what the checks cost.
void BM_recordFrame(benchmark::State& state)
{
    const cv::Mat& frame = cameraFrame();
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    if (frame.empty() || !folder.isValid()) {
        state.SkipWithError("no footage or no folder");
        return;
    }
    VideoRecorder recorder;
    recorder.setCheckInterval(static_cast<int>(state.range(0)));
    if (recorder.open(folder.path(), QStringLiteral("vid"), frame.size(), 25.0).failed()) {
        state.SkipWithError("the recorder did not open");
        return;
    }
    for (auto _ : state)
        recorder.write(frame);
    recorder.close();
}

} // namespace

BENCHMARK(BM_encodePng)
    ->DenseRange(0, 9)
    ->ArgName("level")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5);
BENCHMARK(BM_savePicture)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_recorderChecks)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_recordFrame)
    ->Arg(1)
    ->Arg(VideoRecorder::defaultCheckInterval)
    ->ArgName("checkInterval")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
