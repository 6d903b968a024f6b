// SPDX-License-Identifier: GPL-2.0-or-later
#include "imagesequencesource.h"

#include "opencvlog.h"

#include <QVector>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

struct ImageSequenceSource::Private
{
    QVector<cv::Mat> frames;
    bool live = true;
    bool loop = true;
    double fps = 25.0;
    bool openFails = false;
    int readFailsFrom = -1;
    bool opened = false;
    int next = 0;
    // delivered counts frames handed out across loops and drives position(); reads counts every
    // read() call, failed ones too, for setReadFailsFrom().
    qint64 delivered = 0;
    int reads = 0;
};

ImageSequenceSource::ImageSequenceSource(QList<QImage> frames, bool live, bool loop, double fps)
    : d(std::make_unique<Private>())
{
    silenceOpenCvLog();
    d->live = live;
    d->loop = loop;
    d->fps = fps;
    d->frames.reserve(frames.size());
    for (const QImage& image : frames) {
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        // Pictures that cannot be converted are skipped, so later indices shift down.
        if (rgb.isNull())
            continue;
        // Wraps rgb's pixels with its bytesPerLine stride without copying; cvtColor then writes a
        // new BGR matrix, so the stored frame does not depend on rgb.
        const cv::Mat wrapped(rgb.height(), rgb.width(), CV_8UC3,
            const_cast<uchar*>(rgb.constBits()), static_cast<size_t>(rgb.bytesPerLine()));
        cv::Mat bgr;
        cv::cvtColor(wrapped, bgr, cv::COLOR_RGB2BGR);
        d->frames.append(bgr);
    }
}

ImageSequenceSource::~ImageSequenceSource() = default;

void ImageSequenceSource::setOpenFails(bool fails)
{
    d->openFails = fails;
}

void ImageSequenceSource::setReadFailsFrom(int index)
{
    d->readFailsFrom = index;
}

bool ImageSequenceSource::open(const QSize&, int)
{
    d->opened = !d->openFails;
    // Reopening restarts the sequence and the read count behind setReadFailsFrom().
    d->next = 0;
    d->delivered = 0;
    d->reads = 0;
    return d->opened;
}

bool ImageSequenceSource::isOpened() const
{
    return d->opened;
}

bool ImageSequenceSource::read(cv::Mat& frame)
{
    if (!d->opened)
        return false;
    const int attempt = d->reads++;
    // The failure check comes before the end check and counts attempts, not frames: with
    // readFailsFrom 2 the third read fails even while frames remain.
    if (d->readFailsFrom >= 0 && attempt >= d->readFailsFrom)
        return false;
    if (d->next >= d->frames.size()) {
        if (!d->loop || d->frames.isEmpty())
            return false;
        d->next = 0;
    }
    // A copy, so the caller cannot change the stored frame.
    d->frames.at(d->next).copyTo(frame);
    ++d->next;
    ++d->delivered;
    return true;
}

void ImageSequenceSource::release()
{
    d->opened = false;
}

bool ImageSequenceSource::isLive() const
{
    return d->live;
}

double ImageSequenceSource::position() const
{
    // Counted over loops, so a looping sequence's clock keeps running forward.
    if (d->delivered == 0 || d->fps <= 0.0)
        return 0.0;
    // The time of the last frame handed out: after 3 frames at 25 fps, 2 / 25 = 0.08 s.
    return static_cast<double>(d->delivered - 1) / d->fps;
}

qint64 ImageSequenceSource::frameCount() const
{
    // Live or looping sequences report 0; the size counts only the pictures that converted.
    return d->live || d->loop ? 0 : d->frames.size();
}

bool ImageSequenceSource::atEnd() const
{
    return !d->loop && d->next >= d->frames.size();
}

double ImageSequenceSource::frameRate() const
{
    return d->live ? 0.0 : d->fps;
}
