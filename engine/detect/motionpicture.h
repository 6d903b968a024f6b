// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The motion picture the window shows: the last second of motion, and
 * markers for its direction.
 */

#include <QColor>
#include <array>
#include <opencv2/core.hpp>
#include <vector>

/**
 * Paints a motion history as a picture and draws direction markers on it.
 * The newest motion is brightest in the history colour, motion a second old
 * or older is black; a marker is a circle with a line from its centre in the
 * direction of motion. Keeps the tinted grey levels from one picture to the
 * next, so painting costs a table lookup per pixel.
 */
class MotionPicture
{
public:
    /**
     * Paints @p history (CV_32FC1) at time @p now into @p view (8-bit BGR,
     * made the history's size) tinted with @p colour; an invalid colour
     * paints black. Outside @p region the history must be zero.
     */
    void paintHistory(cv::Mat& view, const cv::Mat& history, const cv::Rect& region, double now,
        const QColor& colour);

    /**
     * Draws the marker of motion in @p region towards @p angle degrees: for
     * the whole picture large and white, for one moving region smaller and red.
     */
    static void drawMarker(cv::Mat& view, const cv::Rect& region, double angle, bool wholePicture);

    /** Halves the brightness of @p runs of pixels, each (row, first column, end column). */
    static void darken(cv::Mat& view, const std::vector<cv::Vec3i>& runs);

private:
    // Tinted colour of each grey level of the history picture, for tintColour.
    std::array<cv::Vec3b, 256> tint {};
    QRgb tintColour = 0;
    bool tintValid = false;
    cv::Mat greyLevels;
    cv::Mat tintedLevels;
    cv::Mat historyGrey;
};
