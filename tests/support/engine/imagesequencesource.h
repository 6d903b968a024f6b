// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "framesource.h"

#include <QImage>
#include <QList>
#include <memory>

/**
 * A source that plays the given pictures in order (converted to BGR), for
 * tests and benchmarks without a camera; it can fail to open, or fail every
 * read from a given one on, as a camera that is unplugged.
 */
class ImageSequenceSource : public FrameSource
{
public:
    explicit ImageSequenceSource(
        QList<QImage> frames, bool live = true, bool loop = true, double fps = 25.0);
    ~ImageSequenceSource() override;

    /** open() fails. */
    void setOpenFails(bool fails);
    /** Every read from the @p index -th on (0 = the first) fails; -1 for never. */
    void setReadFailsFrom(int index);

    bool open(const QSize& requestedSize, int fps) override;
    bool isOpened() const override;
    bool read(cv::Mat& frame) override;
    void release() override;
    bool isLive() const override;
    double position() const override;
    bool atEnd() const override;
    double frameRate() const override;
    qint64 frameCount() const override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};
