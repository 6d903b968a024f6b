// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * What a motion history says: where it changes, its moving regions and their
 * directions.
 */

#include <cstdint>
#include <opencv2/core.hpp>
#include <vector>

/** Seconds of motion a motion history keeps; older motion fades out of it. */
constexpr double motionHistorySeconds = 1.0;

/**
 * Gradient, segmentation and direction of a motion history, worked out only
 * on the part of the picture the history covers (widened by the reach of the
 * gradient's filters). The results are those of cv::motempl's
 * calcMotionGradient, segmentMotion and calcGlobalOrientation run on the
 * whole picture, bit for bit.
 */
class HistoryAnalysis
{
public:
    /**
     * Analyses @p history (CV_32FC1) at time @p now. Its pixels outside
     * @p bounds must be zero; pass the whole picture when that is not known.
     * The history is shared, not copied: leave it unchanged until the next call.
     */
    void analyse(const cv::Mat& history, double now, const cv::Rect& bounds);

    /** Where the gradient was computed; outside it the gradient is zero. */
    cv::Rect region() const { return gradientRegion; }
    /** Bounding boxes of the moving regions, in the order segmentMotion lists them. */
    const std::vector<cv::Rect>& segments() const { return segmentRects; }
    /** Direction of motion inside @p rect, in degrees; 0 where there is no gradient. */
    double direction(const cv::Rect& rect) const;

    /** Gradient orientation in degrees, picture-sized (calcMotionGradient's). */
    const cv::Mat& orientation() const { return orientationImage; }
    /** Gradient mask (0 or 1), picture-sized (calcMotionGradient's). */
    const cv::Mat& gradientMask() const { return maskImage; }

private:
    void allocate(const cv::Size& size);
    void computeGradient();
    void maskGradient();
    void segment();
    cv::Rect fill(int seedX, int seedY);

    cv::Mat history;
    double now = 0.0;
    cv::Rect bounds;
    cv::Rect gradientRegion;
    cv::Mat orientationImage;
    cv::Mat maskImage;
    cv::Mat derivativeX;
    cv::Mat derivativeY;
    // Smallest and largest history value of each pixel's row neighbourhood.
    cv::Mat rowMinimum;
    cv::Mat rowMaximum;
    // Non-zero marks pixels a fill may not enter: no history, or already in a region.
    cv::Mat blocked;
    // Pixels of the moving region being filled, as row << 16 | column.
    std::vector<uint32_t> pending;
    std::vector<cv::Rect> segmentRects;
};
