// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>

struct SoundChunk;

/**
 * @file
 * The recording's container: how frames go into a file, whether a finished
 * file is whole, and how a file cut short is made whole again. Everything that
 * knows the container is here.
 */

/**
 * Where a recording's frames go: a video file. VideoRecorder writes through
 * this seam so that tests can stand in a writer that refuses to open, and so
 * that one recorder writes either format.
 */
class VideoSink
{
public:
    virtual ~VideoSink() = default;

    /** The file name's extension, without the dot ("avi"); FFmpeg picks the container by it. */
    virtual QString suffix() const { return QStringLiteral("avi"); }

    /**
     * Whether frames are kept at the times they are written at. A sink that
     * does not has a fixed rate: each frame lasts 1/fps, so the caller repeats
     * or leaves out frames to keep the recording's pace.
     */
    virtual bool keepsTimes() const { return false; }

    /** Whether the container keeps sound beside the pictures (MP4 does, AVI not). */
    virtual bool takesSound() const { return false; }
    /**
     * Whether the files opened from now on have a sound track, for a sink that
     * takesSound(). Their sound is silent where writeSound() gave none.
     */
    virtual void setSound(bool withSound) { Q_UNUSED(withSound); }

    /**
     * Opens @p path (an existing empty file, replaced by the recording) for
     * 8-bit BGR frames of @p size at @p fps. Returns false, with what is known
     * of the reason in @p error, when the writer refuses.
     */
    virtual bool open(const QString& path, const cv::Size& size, double fps, QString* error) = 0;
    /** Appends one frame of the size given to open(). */
    virtual void write(const cv::Mat& frame) = 0;
    /**
     * Appends one frame that shows from @p time seconds after the file's first
     * frame. A fixed-rate sink ignores the time.
     */
    virtual void write(const cv::Mat& frame, double time)
    {
        Q_UNUSED(time);
        write(frame);
    }
    /**
     * Appends sound whose first sample plays at @p chunk's time, in seconds
     * after the file's first frame. Sound that would overlap what was written
     * already is left out, and a gap is filled with silence, so that each
     * sample stays at its time. Ignored unless the open file has a sound track.
     */
    virtual void writeSound(const SoundChunk& chunk) { Q_UNUSED(chunk); }
    /**
     * Finishes the file (index, headers) and closes it; nothing is open
     * afterwards. Returns whether the file on disk is whole: false when a write
     * failed on the way (a full disk), so that it plays only once recovered.
     */
    virtual bool release() = 0;
};

/** cv::VideoWriter through FFmpeg, codec XVID. */
class OpenCvVideoSink : public VideoSink
{
public:
    OpenCvVideoSink();
    ~OpenCvVideoSink() override;

    bool open(const QString& path, const cv::Size& size, double fps, QString* error) override;
    using VideoSink::write;
    void write(const cv::Mat& frame) override;
    bool release() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

/** Whether @p suffix is a recording's extension ("avi" or "mp4"). */
bool isRecordingSuffix(const QString& suffix);

/**
 * @p path as FFmpeg must be given a file: absolute, behind "file:", so that a
 * folder named like a protocol ("pipe:1") is still a folder.
 */
QByteArray ffmpegFileUrl(const QString& path);

/**
 * Whether the AVI file at @p path is whole: its chunks fill the file exactly,
 * none is left with the size a writer puts before it knows it, and it has its
 * index.
 */
bool isWholeRecording(const QString& path);

/** What rewriteRecording() found and did. */
struct RewrittenRecording
{
    /** Frames copied into the new file. */
    int frames = 0;
    /** At least one frame of the old file decodes. */
    bool decodes = false;
    /** Empty when the new file is complete; otherwise why not. */
    QString error;
};

/**
 * Copies the frames of the recording at @p from, which may have been cut short
 * (no index, a damaged last frame), into a new file of the same container at
 * @p to (an existing empty file), which is then whole. @p suffix names the
 * container ("avi"). @p stop is asked between frames; when it says yes the
 * copy ends with an error.
 */
RewrittenRecording rewriteRecording(const QString& from, const QString& to, const QString& suffix,
    const std::function<bool()>& stop = {});
