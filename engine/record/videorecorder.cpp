// SPDX-License-Identifier: GPL-2.0-or-later
#include "videorecorder.h"

#include "savefolder.h"
#include "soundchunk.h"
#include "videosink.h"

#include <cerrno>
#include <cmath>
#include <opencv2/imgproc.hpp>

VideoRecorder::VideoRecorder(QObject* parent)
    : VideoRecorder(SaveFileSystem::real(), std::make_unique<OpenCvVideoSink>(), parent)
{ }

VideoRecorder::VideoRecorder(
    SaveFileSystem& fileSystem, std::unique_ptr<VideoSink> sink, QObject* parent)
    : QObject(parent)
    , fileSystem(fileSystem)
    , sink(std::move(sink))
{
    // Receivers in other threads get failed() queued.
    qRegisterMetaType<SaveError>();
}

VideoRecorder::~VideoRecorder()
{
    close();
}

SaveError VideoRecorder::open(
    const QString& folder, const QString& baseName, const cv::Size& size, double fps)
{
    // Every check runs before any member changes, so a refused open leaves an open recording, or
    // the last settings, untouched.
    if (state != State::Closed)
        return SaveError(EBUSY, QStringLiteral("A recording is already open"));
    if (size.width < 2 || size.height < 2 || size.width > maxWidth || size.height > maxHeight)
        return SaveError(EINVAL,
            QStringLiteral("Cannot record frames of %1x%2: the size must lie between 2x2 and %3x%4")
                .arg(size.width)
                .arg(size.height)
                .arg(maxWidth)
                .arg(maxHeight));
    // Written as a negation so that NaN, which fails every comparison, is refused too.
    if (!(fps > 0.0) || !std::isfinite(fps))
        return SaveError(EINVAL, QStringLiteral("Cannot record at %1 frames per second").arg(fps));
    if (const SaveError invalid = checkBaseName(baseName); invalid.failed())
        return invalid;

    this->folder = folder;
    this->baseName = baseName;
    this->size = size;
    this->fps = fps;
    // Each recording reports each errno afresh.
    reported.clear();
    SaveError error = roomToWrite();
    if (!error.failed())
        error = startFile();
    if (error.failed())
        return error;
    // The state becomes Writing only once the file is started; on any failure it stays Closed, and
    // startFile() has already removed its temporary.
    state = State::Writing;
    return {};
}

void VideoRecorder::setSink(std::unique_ptr<VideoSink> sink)
{
    // Closing first lets the old sink finish and rename its file before it is destroyed.
    close();
    this->sink = std::move(sink);
}

bool VideoRecorder::keepsTimes() const
{
    return sink->keepsTimes();
}

QString VideoRecorder::suffix() const
{
    return sink->suffix();
}

void VideoRecorder::setSound(bool withSound)
{
    this->withSound = withSound;
}

bool VideoRecorder::hasSound() const
{
    // False while Waiting, so sound that comes while the recording waits after a failure is
    // dropped.
    return state == State::Writing && withSound && sink->takesSound();
}

void VideoRecorder::writeSound(const SoundChunk& chunk)
{
    if (!hasSound() || chunk.samples.empty())
        return;
    // Until the first frame sets fileStartTime, the chunk has no time in the file, so it waits in
    // earlySound.
    if (frames == 0) {
        earlySound.push_back(chunk);
        return;
    }
    // Only a chunk that ends at or before the file's start is dropped; one that spans it gets a
    // negative time in the file.
    if (chunk.endTime() <= fileStartTime)
        return;
    SoundChunk inFile = chunk;
    inFile.time -= fileStartTime;
    sink->writeSound(inFile);
}

void VideoRecorder::write(const cv::Mat& frame)
{
    writeFrame(frame, nullptr);
}

void VideoRecorder::write(const cv::Mat& frame, double time)
{
    writeFrame(frame, &time);
}

// With checkInterval 8, a waiting recording drops seven frames and retries the folder on the
// eighth; a writing one checks before writing every eighth frame.
void VideoRecorder::writeFrame(const cv::Mat& frame, const double* time)
{
    if (state == State::Closed || frame.empty())
        return;
    if (state == State::Waiting) {
        if (++framesSinceCheck < checkInterval)
            return;
        framesSinceCheck = 0;
        FileStatus status;
        // The status of "." inside the folder tells whether the folder itself is still there and
        // is a folder.
        SaveError error = fileSystem.status(pathInFolder(folder, QStringLiteral(".")), &status);
        if (!error.failed() && !status.isFolder)
            error = SaveError(ENOTDIR);
        if (!error.failed())
            error = roomToWrite();
        if (!error.failed())
            error = startFile();
        if (error.failed()) {
            // report() leaves out an errno already reported, so a folder that stays unusable is
            // reported only once.
            report(intendedPath(), error);
            return;
        }
        // After a successful restart, a failure with an errno seen before is reported again.
        reported.clear();
        state = State::Writing;
    } else if (++framesSinceCheck >= checkInterval) {
        framesSinceCheck = 0;
        SaveError error = temporaryStillThere();
        if (!error.failed())
            error = roomToWrite();
        if (error.failed()) {
            stopAfterFailure(error);
            return;
        }
    }

    const cv::Mat* image = &frame;
    if (frame.size() != size) {
        // The resized buffer is a member, so its memory is reused from frame to frame.
        cv::resize(frame, resized, size, 0, 0, cv::INTER_AREA);
        image = &resized;
    }
    if (time) {
        // Each file's times count from its own first frame.
        if (frames == 0)
            fileStartTime = *time;
        sink->write(*image, *time - fileStartTime);
        if (frames == 0 && !earlySound.empty()) {
            // frames goes up before the buffered sound is replayed: at zero, writeSound() would
            // only put each chunk back into earlySound. The return keeps frames from being counted
            // twice.
            ++frames;
            std::vector<SoundChunk> early;
            early.swap(earlySound);
            for (const SoundChunk& chunk : early)
                writeSound(chunk);
            return;
        }
    } else {
        // An untimed frame leaves fileStartTime as it was, so sound is timed against the last
        // timed start.
        sink->write(*image);
    }
    ++frames;
}

QString VideoRecorder::close()
{
    QString finalPath;
    // Waiting has no file to finish (stopAfterFailure() finished it already), so close() returns
    // an empty path then.
    if (state == State::Writing)
        finalPath = finishFile();
    state = State::Closed;
    return finalPath;
}

SaveError VideoRecorder::startFile()
{
    // The counters and early sound belong to one file; a restart after a failure begins again at
    // frame zero.
    frames = 0;
    framesSinceCheck = 0;
    earlySound.clear();
    sink->setSound(withSound);
    SaveError error
        = createTemporary(fileSystem, folder, baseName, sink->suffix(), &temporary, &descriptor);
    if (error.failed())
        return error;
    FileStatus status;
    error = fileSystem.status(temporary, &status);
    QString refusal;
    if (!error.failed() && !sink->open(temporary, size, fps, &refusal))
        error = SaveError(EINVAL, refusal);
    if (error.failed()) {
        // Nothing stays behind from a file that could not be started: the descriptor is closed and
        // the temporary removed.
        fileSystem.close(descriptor);
        descriptor = -1;
        fileSystem.remove(temporary);
        return error;
    }
    // Device and inode identify the temporary, so that temporaryStillThere() can tell a different
    // file under the same name.
    temporaryDevice = status.device;
    temporaryInode = status.inode;
    return {};
}

SaveError VideoRecorder::roomToWrite()
{
    SpaceStatus space;
    // An empty folder stands for the current one.
    if (const SaveError error
        = fileSystem.space(folder.isEmpty() ? QStringLiteral(".") : folder, &space);
        error.failed())
        return error;
    if (space.readOnly)
        return SaveError(EROFS);
    if (space.availableBytes < spaceMargin)
        return SaveError(ENOSPC);
    return {};
}

SaveError VideoRecorder::temporaryStillThere()
{
    // Removing the folder removes the temporary with it; FFmpeg would go on
    // writing into a file that no longer has a name.
    FileStatus status;
    if (const SaveError error = fileSystem.status(temporary, &status); error.failed())
        return error;
    // A file of the same name but a different identity counts as missing.
    if (status.device != temporaryDevice || status.inode != temporaryInode)
        return SaveError(ENOENT);
    return {};
}

void VideoRecorder::stopAfterFailure(const SaveError& error)
{
    const QString kept = finishFile();
    // The path reported is the renamed, shortened file when one was kept, else the name the
    // recording would have had.
    report(kept.isEmpty() ? intendedPath() : kept, error);
    state = State::Waiting;
    framesSinceCheck = 0;
}

QString VideoRecorder::finishFile()
{
    // Finishing writes the index, so whatever reached the disk plays.
    const bool whole = sink->release();
    const SaveError missing = temporaryStillThere();
    SaveError synced;
    // Only a file that is still there and holds frames is synced; the descriptor is closed in
    // every case.
    if (!missing.failed() && frames > 0)
        synced = fileSystem.sync(descriptor);
    fileSystem.close(descriptor);
    descriptor = -1;
    if (missing.failed()) {
        // A missing file with no frames lost nothing, so nothing is reported.
        if (frames > 0)
            report(intendedPath(), missing);
        return QString();
    }
    if (frames == 0) {
        // A file without a frame does not play; it is not worth a name.
        fileSystem.remove(temporary);
        return QString();
    }
    if (!whole) {
        // A write failed on the way (the disk filled between two checks): a
        // final name must not hold a file without its index. The temporary is
        // what the next start recovers.
        report(temporary,
            SaveError(EIO,
                QStringLiteral("The recording could not be finished; it stays under this name "
                               "until the next start recovers it")));
        return QString();
    }
    QString finalPath;
    if (const SaveError error
        = moveToFreeName(fileSystem, temporary, folder, baseName, sink->suffix(), &finalPath);
        error.failed()) {
        // Still complete under its temporary name; say where it lies, and
        // leave it for the next start to name.
        report(temporary,
            SaveError(error.number(),
                error.text()
                    + QStringLiteral("; the recording stays under this name until the next "
                                     "start recovers it")));
        return QString();
    }
    fileSystem.syncFolder(folder.isEmpty() ? QStringLiteral(".") : folder);
    // A sync failure is reported only after the rename, under the final name the file now has.
    if (synced.failed())
        report(finalPath, synced);
    emit saved(finalPath);
    return finalPath;
}

void VideoRecorder::report(const QString& path, const SaveError& error)
{
    // insert() returns true only for an errno not yet in the set, so each errno is emitted once
    // until the set is cleared.
    if (reported.insert(error.number()).second)
        emit failed(path, error);
}

QString VideoRecorder::intendedPath() const
{
    // This is the base name without a counter, so it may differ from the name moveToFreeName()
    // gives the file in the end.
    return pathInFolder(folder, baseName + QLatin1Char('.') + sink->suffix());
}
