// SPDX-License-Identifier: GPL-2.0-or-later
#include "historyanalysis.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core/hal/hal.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>

namespace {

constexpr double gradientMaxDelta = 0.5;
constexpr double gradientMinDelta = 0.05;
constexpr int gradientAperture = 3;
constexpr double segmentThreshold = 0.5;

// The gradient mask can be non-zero only where the min/max window ((aperture - 1) / 2 around
// a pixel) meets some history, and the values there read the Sobel window (aperture / 2)
// around that. Padding the history by both keeps the region exact even if a filter treated
// the region's edge as a picture border; OpenCV reads through it, replicating only at the
// picture's own edges, as over the whole picture.
constexpr int gradientReach = gradientAperture / 2 + (gradientAperture - 1) / 2;

// OpenCV's row loops take their vector or scalar branch by the position in the row, and the
// branches may round float sums differently. A region whose columns start on a multiple of
// this and end on one or at the picture's right edge puts every pixel on the branch it takes
// over the whole picture (64 covers the widest vector times its unrolling), and rows at least
// this long never fall back to the short-row scalar code of fastAtan2.
constexpr int columnAlignment = 64;

int firstNonZero(const float* row, int begin, int end)
{
    for (int x = begin; x < end; ++x) {
        if (row[x] != 0.f)
            return x;
    }
    return end;
}

// One past the last non-zero element, or begin.
int lastNonZero(const float* row, int begin, int end)
{
    for (int x = end; x > begin; --x) {
        if (row[x - 1] != 0.f)
            return x;
    }
    return begin;
}

cv::Rect nonZeroBounds(const cv::Mat& image, const cv::Rect& within)
{
    const cv::Rect area = within & cv::Rect(0, 0, image.cols, image.rows);
    if (area.empty())
        return {};
    const int left0 = area.x;
    const int right0 = area.x + area.width;
    auto rowHasAny
        = [&](int y) { return firstNonZero(image.ptr<float>(y), left0, right0) < right0; };
    int top = area.y;
    const int end = area.y + area.height;
    while (top < end && !rowHasAny(top))
        ++top;
    if (top == end)
        return {};
    int bottom = end;
    while (!rowHasAny(bottom - 1))
        --bottom;
    int left = right0;
    int right = left0;
    for (int y = top; y < bottom; ++y) {
        const float* row = image.ptr<float>(y);
        left = firstNonZero(row, left0, left);
        right = lastNonZero(row, right, right0);
    }
    return cv::Rect(left, top, right - left, bottom - top);
}

cv::Rect gradientRegionAround(const cv::Rect& bounds, const cv::Size& picture)
{
    if (bounds.empty())
        return {};
    if (picture.width < columnAlignment)
        return cv::Rect(cv::Point(), picture);
    const int top = std::max(0, bounds.y - gradientReach);
    const int bottom = std::min(picture.height, bounds.y + bounds.height + gradientReach);
    int left = std::max(0, bounds.x - gradientReach) / columnAlignment * columnAlignment;
    const int right = std::min(picture.width,
        (bounds.x + bounds.width + gradientReach + columnAlignment - 1) / columnAlignment
            * columnAlignment);
    // Only a region ending at the right edge can be narrower than the alignment.
    if (right - left < columnAlignment)
        left -= columnAlignment;
    return cv::Rect(left, top, right - left, bottom - top);
}

void zeroRect(cv::Mat& image, const cv::Rect& rect)
{
    const size_t bytes = rect.width * image.elemSize();
    for (int y = rect.y; y < rect.y + rect.height; ++y)
        std::memset(image.ptr(y, rect.x), 0, bytes);
}

// Smallest and largest of each pixel and its left and right neighbours in [begin, end) of a
// row, the picture's first and last pixels standing in for the ones beyond its edges.
void rowMinMax(const float* row, float* low, float* high, int begin, int end, int width)
{
    auto one = [&](int x) {
        const float left = row[std::max(0, x - 1)];
        const float right = row[std::min(width - 1, x + 1)];
        low[x] = std::min(std::min(left, row[x]), right);
        high[x] = std::max(std::max(left, row[x]), right);
    };
    int x = begin;
    if (x == 0 && x < end)
        one(x++);
#if CV_SIMD
    const int lanes = cv::v_float32::nlanes;
    for (; x + lanes <= std::min(end, width - 1); x += lanes) {
        const cv::v_float32 left = cv::vx_load(row + x - 1);
        const cv::v_float32 centre = cv::vx_load(row + x);
        const cv::v_float32 right = cv::vx_load(row + x + 1);
        cv::v_store(low + x, cv::v_min(cv::v_min(left, centre), right));
        cv::v_store(high + x, cv::v_max(cv::v_max(left, centre), right));
    }
#endif
    for (; x < end; ++x)
        one(x);
}

} // namespace

void HistoryAnalysis::allocate(const cv::Size& size)
{
    if (orientationImage.size() == size)
        return;
    // Zero, as the whole picture's gradient is wherever no history reaches.
    orientationImage = cv::Mat::zeros(size, CV_32FC1);
    maskImage = cv::Mat::zeros(size, CV_8UC1);
    derivativeX.create(size, CV_32FC1);
    derivativeY.create(size, CV_32FC1);
    rowMinimum.create(size, CV_32FC1);
    rowMaximum.create(size, CV_32FC1);
    blocked.create(size, CV_8UC1);
    // A fill holds each pixel at most once, so the picture's area is enough for any region.
    pending.clear();
    pending.reserve(static_cast<size_t>(size.area()));
    segmentRects.reserve(256);
    gradientRegion = cv::Rect();
}

void HistoryAnalysis::analyse(const cv::Mat& motionHistory, double time, const cv::Rect& within)
{
    history = motionHistory;
    now = time;
    allocate(history.size());
    segmentRects.clear();

    // The last region's gradient goes; outside the new region the gradient is zero.
    zeroRect(orientationImage, gradientRegion);
    zeroRect(maskImage, gradientRegion);
    bounds = nonZeroBounds(history, within);
    gradientRegion = gradientRegionAround(bounds, history.size());
    if (gradientRegion.empty())
        return;
    computeGradient();
    segment();
}

// calcMotionGradient's steps on the region, into working images made once per picture size.
void HistoryAnalysis::computeGradient()
{
    const cv::Rect& r = gradientRegion;
    const cv::Mat source = history(r);
    cv::Mat dx = derivativeX(r);
    cv::Mat dy = derivativeY(r);
    cv::Sobel(source, dx, CV_32F, 1, 0, gradientAperture, 1, 0, cv::BORDER_REPLICATE);
    cv::Sobel(source, dy, CV_32F, 0, 1, gradientAperture, 1, 0, cv::BORDER_REPLICATE);

    // A region as wide as the picture is one run of memory, as the whole picture is.
    const bool fullRows = r.width == history.cols;
    const int runs = fullRows ? 1 : r.height;
    const int length = fullRows ? r.width * r.height : r.width;
    for (int i = 0; i < runs; ++i) {
        cv::hal::fastAtan2(
            dy.ptr<float>(i), dx.ptr<float>(i), orientationImage(r).ptr<float>(i), length, true);
    }

    maskGradient();
}

// Masks the orientation where the gradient is too small to have a direction, or where the
// pixel's 3x3 neighbourhood (repeated at the picture's edges) spans too little or too much
// time: calcMotionGradient's erode/dilate step. Minimum and maximum are exact, so these loops
// give the values of OpenCV's filters.
void HistoryAnalysis::maskGradient()
{
    static_assert(gradientAperture == 3, "the neighbourhood below is 3x3");
    const cv::Rect& r = gradientRegion;
    const int lastRow = history.rows - 1;
    const int top = std::max(0, r.y - 1);
    const int bottom = std::min(lastRow, r.y + r.height);
    for (int y = top; y <= bottom; ++y) {
        rowMinMax(history.ptr<float>(y), rowMinimum.ptr<float>(y), rowMaximum.ptr<float>(y), r.x,
            r.x + r.width, history.cols);
    }

    const float epsilon = 1e-4f * gradientAperture * gradientAperture;
    const float minDelta = static_cast<float>(gradientMinDelta);
    const float maxDelta = static_cast<float>(gradientMaxDelta);
    const int end = r.x + r.width;
    for (int y = r.y; y < r.y + r.height; ++y) {
        const float* lowAbove = rowMinimum.ptr<float>(std::max(0, y - 1));
        const float* low = rowMinimum.ptr<float>(y);
        const float* lowBelow = rowMinimum.ptr<float>(std::min(lastRow, y + 1));
        const float* highAbove = rowMaximum.ptr<float>(std::max(0, y - 1));
        const float* high = rowMaximum.ptr<float>(y);
        const float* highBelow = rowMaximum.ptr<float>(std::min(lastRow, y + 1));
        const float* dx = derivativeX.ptr<float>(y);
        const float* dy = derivativeY.ptr<float>(y);
        float* angle = orientationImage.ptr<float>(y);
        uchar* mask = maskImage.ptr<uchar>(y);
        int x = r.x;
#if CV_SIMD
        const int lanes = cv::v_float32::nlanes;
        const cv::v_float32 small = cv::vx_setall_f32(epsilon);
        const cv::v_float32 least = cv::vx_setall_f32(minDelta);
        const cv::v_float32 most = cv::vx_setall_f32(maxDelta);
        const cv::v_float32 zero = cv::vx_setzero_f32();
        int dropped[cv::v_float32::nlanes];
        for (; x + lanes <= end; x += lanes) {
            const cv::v_float32 flat = (cv::v_abs(cv::vx_load(dx + x)) < small)
                & (cv::v_abs(cv::vx_load(dy + x)) < small);
            const cv::v_float32 minimum
                = cv::v_min(cv::v_min(cv::vx_load(lowAbove + x), cv::vx_load(low + x)),
                    cv::vx_load(lowBelow + x));
            const cv::v_float32 maximum
                = cv::v_max(cv::v_max(cv::vx_load(highAbove + x), cv::vx_load(high + x)),
                    cv::vx_load(highBelow + x));
            const cv::v_float32 spread = maximum - minimum;
            const cv::v_float32 drop = flat | (spread < least) | (most < spread);
            cv::v_store(angle + x, cv::v_select(drop, zero, cv::vx_load(angle + x)));
            cv::v_store(dropped, cv::v_reinterpret_as_s32(drop));
            for (int i = 0; i < lanes; ++i)
                mask[x + i] = dropped[i] != 0 ? 0 : 1;
        }
#endif
        for (; x < end; ++x) {
            const bool flat = std::abs(dx[x]) < epsilon && std::abs(dy[x]) < epsilon;
            const float minimum = std::min(std::min(lowAbove[x], low[x]), lowBelow[x]);
            const float maximum = std::max(std::max(highAbove[x], high[x]), highBelow[x]);
            const float spread = maximum - minimum;
            const bool drop = flat || spread < minDelta || maxDelta < spread;
            mask[x] = drop ? 0 : 1;
            if (drop)
                angle[x] = 0.f;
        }
    }
}

// segmentMotion's regions: starting from each pixel of the newest time, in row order, the
// 4-connected pixels of non-zero history whose neighbours differ by at most the threshold.
// floodFill with a floating range fills exactly that set, so a plain fill gives its boxes.
void HistoryAnalysis::segment()
{
    const cv::Rect& b = bounds;
    // No history blocks a fill; so do pixels already in a region. Beyond the bounds there is
    // no history at all.
    cv::Mat stops = blocked(b);
    cv::compare(history(b), 0.0, stops, cv::CMP_EQ);
    const float newest = static_cast<float>(now);
    for (int y = b.y; y < b.y + b.height; ++y) {
        const float* row = history.ptr<float>(y);
        const uchar* stop = blocked.ptr<uchar>(y);
        int x = b.x;
        const int end = b.x + b.width;
        while (x < end) {
#if CV_SIMD
            // Most of the bounds hold older or no history: skip it a vector at a time.
            const int lanes = cv::v_float32::nlanes;
            const cv::v_float32 seed = cv::vx_setall_f32(newest);
            while (x + lanes <= end && !cv::v_check_any(cv::vx_load(row + x) == seed))
                x += lanes;
            if (x >= end)
                break;
#endif
            if (row[x] == newest && stop[x] == 0)
                segmentRects.push_back(fill(x, y));
            ++x;
        }
    }
}

// Coordinates are packed into 16 bits each; camera pictures are far smaller than 65536.
cv::Rect HistoryAnalysis::fill(int seedX, int seedY)
{
    const float tolerance = static_cast<float>(segmentThreshold);
    const cv::Rect& b = bounds;
    const int right = b.x + b.width - 1;
    const int bottom = b.y + b.height - 1;
    cv::Rect box(seedX, seedY, 1, 1);
    int boxRight = seedX;
    int boxBottom = seedY;
    pending.clear();
    pending.push_back(static_cast<uint32_t>(seedY) << 16 | static_cast<uint32_t>(seedX));
    blocked.at<uchar>(seedY, seedX) = 1;
    while (!pending.empty()) {
        const uint32_t packed = pending.back();
        pending.pop_back();
        const int x = static_cast<int>(packed & 0xffff);
        const int y = static_cast<int>(packed >> 16);
        box.x = std::min(box.x, x);
        boxRight = std::max(boxRight, x);
        box.y = std::min(box.y, y);
        boxBottom = std::max(boxBottom, y);
        const float value = history.ptr<float>(y)[x];
        auto visit = [&](int nx, int ny) {
            uchar& stop = blocked.ptr<uchar>(ny)[nx];
            if (stop != 0)
                return;
            const float difference = history.ptr<float>(ny)[nx] - value;
            if (-tolerance <= difference && difference <= tolerance) {
                stop = 1;
                pending.push_back(static_cast<uint32_t>(ny) << 16 | static_cast<uint32_t>(nx));
            }
        };
        if (x > b.x)
            visit(x - 1, y);
        if (x < right)
            visit(x + 1, y);
        if (y > b.y)
            visit(x, y - 1);
        if (y < bottom)
            visit(x, y + 1);
    }
    box.width = boxRight - box.x + 1;
    box.height = boxBottom - box.y + 1;
    return box;
}

double HistoryAnalysis::direction(const cv::Rect& rect) const
{
    // calcGlobalOrientation only weighs pixels of the gradient mask, all of them inside the
    // region, and visits them in the same row-major order on any rectangle around them.
    const cv::Rect area = rect & gradientRegion;
    // What calcGlobalOrientation returns for an empty mask.
    if (area.empty())
        return 0.0;
    return cv::motempl::calcGlobalOrientation(
        orientationImage(area), maskImage(area), history(area), now, motionHistorySeconds);
}
