// SPDX-License-Identifier: GPL-2.0-or-later
// Cost of saving: the PNG encoder's levels on a real camera frame (vtest.avi
// from opencv-doc, scaled to 1280x720), a whole picture save, the checks
// the recorder makes for a full disk or a vanished folder, the folder limit
// per save in a large folder, and recovering a recording cut short.

#include "folderquota.h"
#include "frameconversion.h"
#include "picturewriter.h"
#include "recordingrecovery.h"
#include "savefilesystem.h"
#include "savefolder.h"
#include "videorecorder.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

/** A folder of @p count pictures of 1 KiB, a day old, made once per count. */
QString folderOfPictures(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& folder = folders[count];
    if (folder)
        return folder->path();
    folder = std::make_unique<QTemporaryDir>(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    const QByteArray kib(1024, 'p');
    const struct timespec dayOld[2]
        = { { time(nullptr) - 86400, 0 }, { time(nullptr) - 86400, 0 } };
    for (int i = 0; i < count; ++i) {
        const QByteArray name = QFile::encodeName(
            folder->filePath(QStringLiteral("snapshot__2020_01_01__00_00_00_000-%1.png").arg(i)));
        const int descriptor = ::open(name.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (descriptor < 0 || ::write(descriptor, kib.constData(), kib.size()) != kib.size()
            || ::futimens(descriptor, dayOld) != 0) {
            folder.reset();
            return QString();
        }
        ::close(descriptor);
    }
    return folder->path();
}

// What the folder limit costs a save in a folder that holds state.range(0)
// pictures, at its limit: the saved file is counted and the oldest goes.
// Reading the folder once happens before the timing; BM_folderQuotaScan is
// what that costs (what every save cost while the limit read the folder each time).
void BM_folderQuotaPerSave(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const QString folder = folderOfPictures(count);
    if (folder.isEmpty()) {
        state.SkipWithError("cannot make the folder");
        return;
    }
    // count KiB fit in this many MiB, and so at the limit each save removes one.
    FolderQuota quota(folder, qMax(1, count / 1024));
    quota.enforce();
    const QByteArray kib(1024, 's');
    int saved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const QString path = QDir(folder).filePath(
            QStringLiteral("snapshot__2030_01_01__00_00_00_000-%1.png").arg(saved++));
        QFile file(path);
        const bool made = file.open(QIODevice::WriteOnly) && file.write(kib) == kib.size();
        file.close();
        state.ResumeTiming();
        if (!made) {
            state.SkipWithError("cannot save");
            return;
        }
        quota.add(path);
        benchmark::DoNotOptimize(quota.enforce({ path }).bytesLeft);
    }
}

void BM_folderQuotaScan(benchmark::State& state)
{
    const QString folder = folderOfPictures(static_cast<int>(state.range(0)));
    if (folder.isEmpty()) {
        state.SkipWithError("cannot make the folder");
        return;
    }
    for (auto _ : state) {
        // A limit far above: the folder is read and counted, nothing removed.
        FolderQuota quota(folder, 10000000);
        benchmark::DoNotOptimize(quota.enforce().bytesLeft);
    }
}

/**
 * A recording of state.range(0) seconds of the footage at 1280x720 and 25 fps,
 * cut short by SIGKILL, as a temporary of a process that is gone; empty when
 * it could not be made.
 */
QString recordingCutShort(const QString& folder, int seconds)
{
    const cv::Mat& frame = cameraFrame();
    if (frame.empty())
        return QString();
    const pid_t child = ::fork();
    if (child == 0) {
        VideoRecorder recorder;
        if (recorder.open(folder, QStringLiteral("vid0101T000000"), frame.size(), 25.0).failed())
            ::_exit(1);
        cv::VideoCapture capture(footage, cv::CAP_FFMPEG);
        cv::Mat read;
        cv::Mat scaled;
        for (int i = 0; i < seconds * 25; ++i) {
            if (!capture.read(read)) {
                capture.set(cv::CAP_PROP_POS_FRAMES, 0);
                capture.read(read);
            }
            cv::resize(read, scaled, frame.size());
            recorder.write(scaled);
        }
        ::raise(SIGKILL);
    }
    ::waitpid(child, nullptr, 0);
    const QStringList cut = QDir(folder).entryList({ QStringLiteral("*.part.avi") }, QDir::Files);
    return cut.size() == 1 ? QDir(folder).filePath(cut.first()) : QString();
}

// The next start's recovery of a recording of state.range(0) seconds cut
// short: its frames copied into a whole file, named and synced.
void BM_recoverCutRecording(benchmark::State& state)
{
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/bench-XXXXXX"));
    const QString cut = recordingCutShort(folder.path(), static_cast<int>(state.range(0)));
    if (cut.isEmpty()) {
        state.SkipWithError("no footage, or the recording was not left");
        return;
    }
    const QString kept = folder.filePath(QStringLiteral("kept"));
    if (!QFile::rename(cut, kept)) {
        state.SkipWithError("cannot keep the recording");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(folder.filePath(QStringLiteral("vid0101T000000.avi")));
        QFile::copy(kept, cut);
        state.ResumeTiming();
        const Leftovers leftovers = recoverLeftovers(folder.path());
        if (leftovers.recovered.size() != 1) {
            state.SkipWithError("not recovered");
            return;
        }
    }
    state.counters["MiB"] = static_cast<double>(QFileInfo(kept).size()) / (1024.0 * 1024.0);
}

} // namespace

BENCHMARK(BM_folderQuotaPerSave)
    ->Arg(20000)
    ->Arg(200000)
    ->ArgName("files")
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(200);
BENCHMARK(BM_folderQuotaScan)
    ->Arg(20000)
    ->Arg(200000)
    ->ArgName("files")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_recoverCutRecording)
    ->Arg(14)
    ->ArgName("seconds")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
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
