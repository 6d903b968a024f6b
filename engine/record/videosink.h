#pragma once

#include <QString>
#include <memory>
#include <opencv2/core.hpp>

/**
 * Where a recording's frames go: an XVID AVI file. VideoRecorder writes through
 * this seam so that tests can stand in a writer that refuses to open.
 */
class VideoSink
{
public:
    virtual ~VideoSink() = default;

    /**
     * Opens @p path (an existing empty file, replaced by the AVI) for 8-bit BGR
     * frames of @p size at @p fps. Returns false, with what is known of the
     * reason in @p error, when the writer refuses.
     */
    virtual bool open(const QString& path, const cv::Size& size, double fps, QString* error) = 0;
    /** Appends one frame of the size given to open(). */
    virtual void write(const cv::Mat& frame) = 0;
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
    void write(const cv::Mat& frame) override;
    void release() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
