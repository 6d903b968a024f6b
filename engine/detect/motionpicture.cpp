// SPDX-License-Identifier: GPL-2.0-or-later
#include "motionpicture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>

namespace {

// Marker size per 300 rows of view: on a 480-row view the whole-picture marker has scale 480 * 100
// / 300 = 160, so a circle of radius 192; a region's has scale 48 and radius 58.
constexpr double wholePictureMagnitude = 100.0;
constexpr double regionMagnitude = 30.0;
constexpr double pi = 3.141592653589793;

// Halves go to the even neighbour, as the marker geometry has always been drawn.
int roundHalfEven(double value)
{
    // std::nearbyint follows the current rounding mode, by default to nearest with ties to even:
    // 57.5 gives 58, 56.5 gives 56.
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

void MotionPicture::paintHistory(
    cv::Mat& view, const cv::Mat& history, const cv::Rect& region, double now, const QColor& colour)
{
    // An invalid colour gives every tint entry 0, so the whole view paints black.
    const QRgb rgb = colour.isValid() ? colour.rgb() : qRgb(0, 0, 0);
    // The 256-entry table is rebuilt only on the first call or when the colour changes; otherwise
    // each pixel costs one lookup.
    if (!tintValid || rgb != tintColour) {
        // The same conversions the history picture's planes have always had, done once on
        // every grey level instead of on every pixel.
        if (greyLevels.empty()) {
            // An identity row 0..255, so convertTo scales and rounds each level exactly as it
            // would scale a pixel of that level.
            greyLevels.create(1, 256, CV_8UC1);
            for (int level = 0; level < 256; ++level)
                greyLevels.at<uchar>(level) = static_cast<uchar>(level);
        }
        // Blue, green, red order, matching the view's BGR channels.
        const int channels[3] = { qBlue(rgb), qGreen(rgb), qRed(rgb) };
        for (int c = 0; c < 3; ++c) {
            // Each level is scaled by channel / 255 with rounding and saturation: level 200 with
            // red 128 gives 100.39, stored as 100.
            greyLevels.convertTo(tintedLevels, CV_8U, channels[c] / 255.0, 0);
            for (int level = 0; level < 256; ++level)
                tint[static_cast<size_t>(level)][c] = tintedLevels.at<uchar>(level);
        }
        tintColour = rgb;
        tintValid = true;
    }

    // create() reallocates only when the size or type differs, so the view's memory is reused from
    // frame to frame.
    view.create(history.rows, history.cols, CV_8UC3);
    // What convertTo makes of zero history: the offset alone, rounded and saturated.
    const double offset = (1.0 - now) * 255.0;
    const uchar emptyLevel = cv::saturate_cast<uchar>(static_cast<float>(offset));
    const cv::Vec3b empty = tint[emptyLevel];
    cv::Vec3b* first = view.ptr<cv::Vec3b>(0);
    // Every pixel gets the empty colour, because the loop below repaints only the region's
    // rectangle.
    std::fill(first, first + view.cols, empty);
    for (int y = 1; y < view.rows; ++y)
        std::memcpy(view.ptr(y), first, view.cols * view.elemSize());

    // With an empty region the history is zero everywhere, so the uniform fill is already the
    // whole picture.
    if (region.empty())
        return;
    // The grey buffer stays picture-sized so its memory is kept, but only the region's part is
    // written.
    historyGrey.create(history.rows, history.cols, CV_8UC1);
    cv::Mat grey = historyGrey(region);
    history(region).convertTo(grey, CV_8U, 255.0, offset);
    for (int y = 0; y < region.height; ++y) {
        const uchar* levels = grey.ptr<uchar>(y);
        cv::Vec3b* pixels = view.ptr<cv::Vec3b>(region.y + y) + region.x;
        for (int x = 0; x < region.width; ++x)
            pixels[x] = tint[levels[x]];
    }
}

// The colours are BGR: white for the whole picture, red for one region.
void MotionPicture::drawMarker(
    cv::Mat& view, const cv::Rect& region, double angle, bool wholePicture)
{
    const cv::Scalar colour
        = wholePicture ? cv::Scalar(255, 255, 255, 0) : cv::Scalar(0, 0, 255, 0);
    const double magnitude = wholePicture ? wholePictureMagnitude : regionMagnitude;
    const double scale = view.rows * magnitude / 300.0;
    // Integer halves: a region at x 10 with width 5 centres on x 12.
    const cv::Point centre(region.x + region.width / 2, region.y + region.height / 2);
    cv::circle(view, centre, roundHalfEven(1.2 * scale), colour, 3, cv::LINE_AA, 0);
    // Screen y grows downward, hence the minus on sin. For angle 90, theta is 270 degrees, cos is
    // 0 and sin is -1, so the line ends scale pixels below the centre.
    const double theta = (360.0 - angle) * pi / 180.0;
    const cv::Point end(roundHalfEven(centre.x + scale * std::cos(theta)),
        roundHalfEven(centre.y - scale * std::sin(theta)));
    cv::line(view, centre, end, colour, 3, cv::LINE_AA, 0);
}

// Each run is (row, first column, end column) with the end excluded. Three bytes per pixel, each
// shifted right by one: 255 becomes 127. The runs must lie inside an 8-bit, 3-channel view.
void MotionPicture::darken(cv::Mat& view, const std::vector<cv::Vec3i>& runs)
{
    for (const cv::Vec3i& run : runs) {
        uchar* bytes = view.ptr<uchar>(run[0]);
        for (int i = run[1] * 3; i < run[2] * 3; ++i)
            bytes[i] = static_cast<uchar>(bytes[i] >> 1);
    }
}
