// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QImage>
#include <vector>

namespace cv {
class Mat;
}

/**
 * An RGB888 picture that owns its pixels, made from an 8-bit 3-channel BGR
 * matrix; null for an empty matrix or another type. @p flip mirrors the picture
 * left to right, as a mirror would show the user.
 */
QImage toQImage(const cv::Mat& source, bool flip);

/**
 * Pictures made from frames, as toQImage() makes them, into buffers that are
 * used again once nobody else holds them. A running session shares each picture
 * with the view (and the newest with the snapshot slot, and a saved one with the
 * writer): after that it only needs a few buffers, not a new picture per frame.
 */
class PicturePool
{
public:
    /**
     * The picture of @p source in a buffer nobody else holds; null for a matrix
     * toQImage() cannot convert. Draw on it before sharing it; the reference
     * stays valid until the next call.
     */
    QImage& make(const cv::Mat& source, bool flip);

private:
    std::vector<QImage> pictures;
    size_t oldest = 0;
    QImage none;
};

/** Lays a translucent strip with the current date and time over the bottom of @p image. */
void drawTimestamp(QImage& image);
/** Lays a translucent strip with @p text (a date and time) over the bottom of @p image. */
void drawTimestamp(QImage& image, const QString& text);

/** The current date and time as the timestamp strip shows them. */
QString currentTimestampText();
/** A time in footage, "hh:mm:ss.zzz" from its start, as the timestamp strip shows it. */
QString footageTimestampText(double seconds);
