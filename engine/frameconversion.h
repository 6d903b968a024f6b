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
/** Lays a translucent strip with @p text (a date and time) over the bottom of @p image. */
void drawTimestamp(QImage& image, const QString& text);

/** The current date and time as the timestamp strip shows them. */
QString currentTimestampText();
/** A time in footage, "hh:mm:ss.zzz" from its start, as the timestamp strip shows it. */
QString footageTimestampText(double seconds);
