#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>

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
    /** Finishes the file (index, headers) and closes it; nothing is open afterwards. */
    virtual void release() = 0;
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
    void release() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
