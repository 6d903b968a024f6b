// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "savefilesystem.h"

#include <QObject>
#include <QString>
#include <memory>
#include <opencv2/core.hpp>
#include <set>
#include <vector>

struct SoundChunk;

class VideoSink;

/**
 * Writes one recording at a time through its VideoSink (an XVID AVI unless
 * given another), on the thread that calls it (the capture thread): it is not
 * thread-safe.
 *
 * The file is written under a temporary name ending in the sink's extension,
 * ".avi" or ".mp4" (FFmpeg picks the container by it), and renamed to
 * "<baseName>.avi", or to "<baseName>-1.avi", "-2", ... when that name is
 * taken, once it is complete. A file that cannot be finished whole (a write
 * failed) or cannot be renamed stays under its temporary name, reported, for
 * the next start to recover.
 *
 * FFmpeg does not tell OpenCV's callers when a write fails, so the recorder
 * looks for itself every checkInterval() frames: the temporary must still be
 * in the folder (not removed with it), and the file system must have
 * spaceMargin() bytes left and be writable. When a check fails, the file is
 * finished so that what was written stays playable and is renamed into place
 * if it holds a frame; the failure is reported once, and the recording waits,
 * dropping frames, until the folder is usable again, then goes on in a new
 * file under the next free name.
 */
class VideoRecorder : public QObject
{
    Q_OBJECT
public:
    /** Largest frame the recorder accepts (MPEG-4 part 2 refuses larger ones). */
    static constexpr int maxWidth = 7680;
    static constexpr int maxHeight = 4320;
    /** Room left for the other programs on the disk and for the file's index at the end. */
    static constexpr qint64 defaultSpaceMargin = 32 * 1024 * 1024;
    static constexpr int defaultCheckInterval = 8;

    /** Records through the real file system and OpenCV's FFmpeg writer. */
    explicit VideoRecorder(QObject* parent = nullptr);
    /** Records through @p fileSystem, which must outlive the recorder, and @p sink. */
    VideoRecorder(
        SaveFileSystem& fileSystem, std::unique_ptr<VideoSink> sink, QObject* parent = nullptr);
    /** close()s. */
    ~VideoRecorder() override;

    /**
     * Starts a recording of @p size frames at @p fps into @p folder. Fails with
     * EINVAL for a size outside 2x2 to maxWidth x maxHeight, a frame rate that
     * is not positive, or a writer that refuses the size; with ENOSPC when the
     * disk is (nearly) full; with the file system's error when the folder
     * cannot take the file; with EBUSY while a recording is open. Nothing is
     * left in the folder when it fails.
     */
    SaveError open(
        const QString& folder, const QString& baseName, const cv::Size& size, double fps);

    /** A recording is open, though perhaps waiting after a failure. */
    bool isOpen() const { return state != State::Closed; }
    /** A file is being written (open and not waiting after a failure). */
    bool isWriting() const { return state == State::Writing; }

    /**
     * Appends @p frame (8-bit BGR), scaled to the open size when it differs:
     * OpenCV's writer would silently drop it otherwise. Does nothing when no
     * recording is open.
     */
    void write(const cv::Mat& frame);
    /**
     * Appends @p frame taken at @p time seconds, for a sink that keepsTimes();
     * a file's first frame is its time zero.
     */
    void write(const cv::Mat& frame, double time);

    /**
     * Whether the recordings opened from now on have sound, when the sink
     * takes any (MP4); an AVI has none.
     */
    void setSound(bool withSound);
    /** Whether the open recording has a sound track. */
    bool hasSound() const;
    /**
     * Appends sound timed on the same clock as write()'s frames. Sound before
     * the file's first frame is left out; sound that comes before that frame
     * does waits for it. Does nothing when the recording has no sound track.
     */
    void writeSound(const SoundChunk& chunk);

    /** Whether the sink keeps the times of frames (MP4) rather than a fixed rate (AVI). */
    bool keepsTimes() const;
    /** The extension of the files it writes, without the dot. */
    QString suffix() const;
    /** Records through @p sink from the next open() on; closes a recording that is open. */
    void setSink(std::unique_ptr<VideoSink> sink);

    /**
     * Finishes the file, syncs it to the disk (which on a slow disk can take a
     * while) and renames it into place. Returns its final path, or
     * an empty string when there was no frame to keep or it failed (reported
     * through failed()).
     */
    QString close();

    /** Frames in the file being written, or in the last one finished. */
    int framesInFile() const { return frames; }

    void setSpaceMargin(qint64 bytes) { spaceMargin = bytes; }
    /** The checks run before every @p frames-th frame (1: before each). */
    void setCheckInterval(int frames) { checkInterval = qMax(1, frames); }

signals:
    /** A recording file was renamed into place, by close() or after a failure. */
    void saved(const QString& finalPath);
    /**
     * Writing failed; reported once per errno until the recording writes again.
     * @p path is the file concerned (the shortened recording when it was kept),
     * @p error why, such as ENOSPC "No space left on device".
     */
    void failed(const QString& path, const SaveError& error);

private:
    enum class State
    {
        Closed,
        Writing,
        Waiting
    };

    void writeFrame(const cv::Mat& frame, const double* time);
    SaveError startFile();
    SaveError roomToWrite();
    SaveError temporaryStillThere();
    void stopAfterFailure(const SaveError& error);
    QString finishFile();
    void report(const QString& path, const SaveError& error);
    QString intendedPath() const;

    SaveFileSystem& fileSystem;
    std::unique_ptr<VideoSink> sink;
    State state = State::Closed;
    QString folder;
    QString baseName;
    cv::Size size;
    double fps = 0.0;
    QString temporary;
    int descriptor = -1;
    quint64 temporaryDevice = 0;
    quint64 temporaryInode = 0;
    int frames = 0;
    double fileStartTime = 0.0;
    bool withSound = false;
    // Sound that came before the file's first frame, whose time it is timed from.
    std::vector<SoundChunk> earlySound;
    int framesSinceCheck = 0;
    qint64 spaceMargin = defaultSpaceMargin;
    int checkInterval = defaultCheckInterval;
    std::set<int> reported;
    cv::Mat resized;
};
