// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The picture that tells the motion detector where not to look.
 */

#include <QImage>
#include <QString>

namespace cv {
class Mat;
}

/** Largest mask file read (64 MiB): a mask is a picture, not a disk image. */
constexpr qint64 maxMotionMaskBytes = 64 * 1024 * 1024;
/** Largest width and height of a mask; a larger one is refused before it is decoded. */
constexpr int maxMotionMaskSide = 8192;

/**
 * Reads the motion mask at @p path, any picture OpenCV can read (PNG, JPEG,
 * BMP, ...), into @p mask as an 8-bit grey picture of the file's size: dark
 * pixels (below mid-grey, so that a lossy JPEG's near-black counts as black)
 * become 0, where motion is ignored, and all others 255. Scaling it to the
 * frames is the detector's job.
 *
 * Returns false, leaving @p mask untouched, with a sentence naming the file
 * in @p error when the file cannot be read, is not a regular file (a named
 * pipe, a device such as /dev/zero: refused without waiting or reading), is
 * larger than maxMotionMaskBytes, is not a picture, is wider or higher than
 * maxMotionMaskSide (told by its header, before decoding), or is black all
 * over (nothing could ever be seen).
 */
bool loadMotionMask(const QString& path, QImage* mask, QString* error);

/**
 * The detector's mask (8-bit, one channel, 0 = ignored) made from a mask that
 * loadMotionMask() read; empty for a null picture, meaning "look everywhere".
 */
cv::Mat motionMaskMatrix(const QImage& mask);
