#pragma once

#include <QImage>

namespace cv {
class Mat;
}

/**
 * An RGB888 picture that owns its pixels, made from an 8-bit 3-channel BGR
 * matrix; null for an empty matrix or another type. @p flip mirrors the picture
 * left to right, as a mirror would show the user.
 */
QImage toQImage(const cv::Mat& source, bool flip);

/** Lays a translucent strip with the current date and time over the bottom of @p image. */
void drawTimestamp(QImage& image);
