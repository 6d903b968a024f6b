#include "motiondetector.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core/hal/hal.hpp>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>

namespace {

constexpr double historyDuration = 1.0;
constexpr double gradientMaxDelta = 0.5;
constexpr double gradientMinDelta = 0.05;
constexpr int gradientAperture = 3;
constexpr double segmentThreshold = 0.5;
constexpr int smallestComponent = 100;
constexpr double componentChangedShare = 0.05;
constexpr double smallestAreaPercent = 0.1;
constexpr double largestAreaPercent = 100.0;
constexpr double globalMagnitude = 100.0;
constexpr double componentMagnitude = 30.0;
constexpr double pi = 3.141592653589793;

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

// Halves go to the even neighbour, as the marker geometry has always been drawn.
int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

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

void MotionDetector::HistoryAnalysis::allocate(const cv::Size& size)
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

void MotionDetector::HistoryAnalysis::analyse(
    const cv::Mat& motionHistory, double time, const cv::Rect& within)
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
void MotionDetector::HistoryAnalysis::computeGradient()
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
void MotionDetector::HistoryAnalysis::maskGradient()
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
void MotionDetector::HistoryAnalysis::segment()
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
cv::Rect MotionDetector::HistoryAnalysis::fill(int seedX, int seedY)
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

double MotionDetector::HistoryAnalysis::direction(const cv::Rect& rect) const
{
    // calcGlobalOrientation only weighs pixels of the gradient mask, all of them inside the
    // region, and visits them in the same row-major order on any rectangle around them.
    const cv::Rect area = rect & gradientRegion;
    // What calcGlobalOrientation returns for an empty mask.
    if (area.empty())
        return 0.0;
    return cv::motempl::calcGlobalOrientation(
        orientationImage(area), maskImage(area), history(area), now, historyDuration);
}

void MotionDetector::setMinAreaPercent(double percent)
{
    if (std::isnan(percent))
        return;
    minimumAreaPercent = std::clamp(percent, smallestAreaPercent, largestAreaPercent);
}

void MotionDetector::setMask(const cv::Mat& mask)
{
    maskScaled.release();
    maskedRuns.clear();
    if (!mask.empty() && mask.type() != CV_8UC1)
        qWarning("Motion mask ignored: it has to be an 8-bit image with one channel");
    if (mask.empty() || mask.type() != CV_8UC1)
        maskSource.release();
    else
        maskSource = mask.clone();
}

// Once per mask and frame size, not per frame.
void MotionDetector::scaleMask(const cv::Size& size)
{
    cv::resize(maskSource, maskScaled, size, 0, 0, cv::INTER_NEAREST);
    cv::compare(maskScaled, 0, maskScaled, cv::CMP_NE);
    countedPixels = cv::countNonZero(maskScaled);
    maskedRuns.clear();
    for (int y = 0; y < size.height; ++y) {
        const uchar* row = maskScaled.ptr<uchar>(y);
        for (int x = 0; x < size.width;) {
            if (row[x] != 0) {
                ++x;
                continue;
            }
            const int begin = x;
            while (x < size.width && row[x] == 0)
                ++x;
            maskedRuns.emplace_back(y, begin, x);
        }
    }
}

void MotionDetector::darkenMasked(cv::Mat& view) const
{
    for (const cv::Vec3i& run : maskedRuns) {
        uchar* bytes = view.ptr<uchar>(run[0]);
        for (int i = run[1] * 3; i < run[2] * 3; ++i)
            bytes[i] = static_cast<uchar>(bytes[i] >> 1);
    }
}

void MotionDetector::reset()
{
    // The working images stay for the next run; what they hold is forgotten.
    framesStored = 0;
    historyIndex = 0;
    if (!motionHistory.empty())
        zeroRect(motionHistory, cv::Rect(0, 0, motionHistory.cols, motionHistory.rows));
    historyBounds = cv::Rect();
    std::fill(historyTiles.begin(), historyTiles.end(), uchar(0));
    changedPixels = 0.0;
    markers.clear();
}

void MotionDetector::allocate(int rows, int cols)
{
    for (cv::Mat& slot : frameHistory)
        slot = cv::Mat::zeros(rows, cols, CV_8UC1);
    motionHistory = cv::Mat::zeros(rows, cols, CV_32FC1);
    historyBounds = cv::Rect();
    tileColumns = (cols + tileWidth - 1) / tileWidth;
    const size_t tiles = static_cast<size_t>(tileColumns * ((rows + tileHeight - 1) / tileHeight));
    changedTiles.assign(tiles, 0);
    historyTiles.assign(tiles, 0);
    framesStored = 0;
    historyIndex = 0;
    historyGrey.create(rows, cols, CV_8UC1);
    markers.reserve(16);
}

void MotionDetector::render(cv::Mat& view, double now, const QColor& colour)
{
    const QRgb rgb = colour.isValid() ? colour.rgb() : qRgb(0, 0, 0);
    if (!tintValid || rgb != tintColour) {
        // The same conversions the history picture's planes have always had, done once on
        // every grey level instead of on every pixel.
        if (greyLevels.empty()) {
            greyLevels.create(1, 256, CV_8UC1);
            for (int level = 0; level < 256; ++level)
                greyLevels.at<uchar>(level) = static_cast<uchar>(level);
        }
        const int channels[3] = { qBlue(rgb), qGreen(rgb), qRed(rgb) };
        for (int c = 0; c < 3; ++c) {
            greyLevels.convertTo(tintedLevels, CV_8U, channels[c] / 255.0, 0);
            for (int level = 0; level < 256; ++level)
                tint[static_cast<size_t>(level)][c] = tintedLevels.at<uchar>(level);
        }
        tintColour = rgb;
        tintValid = true;
    }

    view.create(motionHistory.rows, motionHistory.cols, CV_8UC3);
    // What convertTo makes of zero history: the offset alone, rounded and saturated.
    const double offset = (1.0 - now) * 255.0;
    const uchar emptyLevel = cv::saturate_cast<uchar>(static_cast<float>(offset));
    const cv::Vec3b empty = tint[emptyLevel];
    cv::Vec3b* first = view.ptr<cv::Vec3b>(0);
    std::fill(first, first + view.cols, empty);
    for (int y = 1; y < view.rows; ++y)
        std::memcpy(view.ptr(y), first, view.cols * view.elemSize());

    const cv::Rect region = analysis.region();
    if (region.empty())
        return;
    cv::Mat grey = historyGrey(region);
    motionHistory(region).convertTo(grey, CV_8U, 255.0, offset);
    for (int y = 0; y < region.height; ++y) {
        const uchar* levels = grey.ptr<uchar>(y);
        cv::Vec3b* pixels = view.ptr<cv::Vec3b>(region.y + y) + region.x;
        for (int x = 0; x < region.width; ++x)
            pixels[x] = tint[levels[x]];
    }
}

// The changed pixels: 1 where the grey picture differs from the one three frames older by more
// than the threshold and the mask lets the pixel count, else 0, written over the older picture;
// their count and bounding box. What absdiff, threshold (THRESH_BINARY to 1, which lets every
// 8-bit pixel through below 0 and none from 255 on), bitwise_and with the mask, boundingRect and
// the L1 norm give, in one pass. With @p keep the current picture is copied there on the way.
void MotionDetector::markChanges(
    const cv::Mat& current, cv::Mat* keep, cv::Mat& silhouette, int threshold)
{
    const int rows = current.rows;
    const int cols = current.cols;
    const bool masked = !maskSource.empty();
    const bool everything = threshold < 0;
    const bool nothing = threshold >= 255;
    const uchar limit = static_cast<uchar>(std::clamp(threshold, 0, 254));
    double count = 0.0;
    int top = -1;
    int bottom = -1;
    int left = cols;
    int right = 0;
    std::fill(changedTiles.begin(), changedTiles.end(), uchar(0));
    for (int y = 0; y < rows; ++y) {
        uchar* tiles = changedTiles.data() + static_cast<size_t>(y / tileHeight * tileColumns);
        const uchar* now = current.ptr<uchar>(y);
        uchar* out = silhouette.ptr<uchar>(y);
        uchar* copy = keep ? keep->ptr<uchar>(y) : nullptr;
        const uchar* counts = masked ? maskScaled.ptr<uchar>(y) : nullptr;
        int first = -1;
        int last = -1;
        unsigned rowCount = 0;
        int x = 0;
#if CV_SIMD
        const int lanes = cv::v_uint8::nlanes;
        const cv::v_uint8 one = cv::vx_setall_u8(1);
        const cv::v_uint8 bound = cv::vx_setall_u8(limit);
        const cv::v_uint8 all = cv::vx_setall_u8(0xff);
        const cv::v_uint8 none = cv::vx_setzero_u8();
        cv::v_uint16 sum = cv::vx_setzero_u16();
        for (; x + lanes <= cols; x += lanes) {
            const cv::v_uint8 fresh = cv::vx_load(now + x);
            const cv::v_uint8 difference = cv::v_absdiff(fresh, cv::vx_load(out + x));
            if (copy)
                cv::v_store(copy + x, fresh);
            cv::v_uint8 hit = everything ? all : nothing ? none : difference > bound;
            if (masked)
                hit &= cv::vx_load(counts + x);
            cv::v_store(out + x, hit & one);
            if (cv::v_check_any(hit)) {
                if (first < 0)
                    first = x;
                last = x + lanes - 1;
                tiles[x / tileWidth] = 1;
                cv::v_uint16 low, high;
                cv::v_expand(hit & one, low, high);
                sum += low + high;
            }
        }
        rowCount = cv::v_reduce_sum(sum);
#endif
        int firstTail = -1;
        int lastTail = -1;
        for (; x < cols; ++x) {
            const uchar fresh = now[x];
            const int difference = std::abs(fresh - out[x]);
            if (copy)
                copy[x] = fresh;
            bool hit = everything || (!nothing && difference > limit);
            if (masked)
                hit = hit && counts[x] != 0;
            out[x] = hit ? 1 : 0;
            if (hit) {
                if (firstTail < 0)
                    firstTail = x;
                lastTail = x;
                ++rowCount;
                tiles[x / tileWidth] = 1;
            }
        }
        if (rowCount == 0)
            continue;
        count += rowCount;
        if (top < 0)
            top = y;
        bottom = y;
        // The first and last changed pixel of the row, inside the vectors that held them.
        int from = first >= 0 ? first : firstTail;
        while (out[from] == 0)
            ++from;
        int to = lastTail >= 0 ? lastTail : last;
        while (out[to] == 0)
            --to;
        left = std::min(left, from);
        right = std::max(right, to + 1);
    }
    changedPixels = count;
    silhouetteBounds = top < 0 ? cv::Rect() : cv::Rect(left, top, right - left, bottom + 1 - top);
}

// updateMotionHistory's rule on @p area: the newest time where the silhouette is set, zero where
// the history is older than its duration, otherwise unchanged; and the bounding box of the new
// non-zero history, in the same pass. Only tiles that hold history or a changed pixel are
// visited: elsewhere the history is zero and stays so. When people walk in at both sides the
// area spans most of the picture, their history a fifth of it.
void MotionDetector::updateHistory(const cv::Mat& silhouette, const cv::Rect& area, double now)
{
    const float stamp = static_cast<float>(now);
    const float oldest = static_cast<float>(now - historyDuration);
    int top = motionHistory.rows;
    int bottom = -1;
    int left = motionHistory.cols;
    int right = 0;
    const int lastTileRow = (area.y + area.height - 1) / tileHeight;
    const int lastTileColumn = (area.x + area.width - 1) / tileWidth;
    for (int tileRow = area.y / tileHeight; tileRow <= lastTileRow; ++tileRow) {
        const int rowEnd = std::min(motionHistory.rows, (tileRow + 1) * tileHeight);
        for (int tileColumn = area.x / tileWidth; tileColumn <= lastTileColumn; ++tileColumn) {
            const size_t tile = static_cast<size_t>(tileRow * tileColumns + tileColumn);
            if (historyTiles[tile] == 0 && changedTiles[tile] == 0)
                continue;
            const int begin = tileColumn * tileWidth;
            const int end = std::min(motionHistory.cols, begin + tileWidth);
            bool any = false;
            for (int y = tileRow * tileHeight; y < rowEnd; ++y) {
                const uchar* set = silhouette.ptr<uchar>(y);
                float* history = motionHistory.ptr<float>(y);
                int first = -1;
                int last = -1;
                int x = begin;
#if CV_SIMD
                const int lanes = cv::v_float32::nlanes;
                const cv::v_float32 newest = cv::vx_setall_f32(stamp);
                const cv::v_float32 expired = cv::vx_setall_f32(oldest);
                const cv::v_float32 zero = cv::vx_setzero_f32();
                const cv::v_uint32 unset = cv::vx_setzero_u32();
                for (; x + lanes <= end; x += lanes) {
                    const cv::v_float32 value = cv::vx_load(history + x);
                    const cv::v_float32 moved
                        = cv::v_reinterpret_as_f32(cv::vx_load_expand_q(set + x) != unset);
                    const cv::v_float32 next
                        = cv::v_select(moved, newest, cv::v_select(value < expired, zero, value));
                    cv::v_store(history + x, next);
                    if (cv::v_check_any(next != zero)) {
                        if (first < 0)
                            first = x;
                        last = x + lanes - 1;
                    }
                }
#endif
                for (; x < end; ++x) {
                    const float value = history[x];
                    const float next = set[x] != 0 ? stamp : value < oldest ? 0.f : value;
                    history[x] = next;
                    if (next != 0.f) {
                        if (first < 0)
                            first = x;
                        last = x;
                    }
                }
                if (first < 0)
                    continue;
                any = true;
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                while (history[first] == 0.f)
                    ++first;
                while (history[last] == 0.f)
                    --last;
                left = std::min(left, first);
                right = std::max(right, last + 1);
            }
            historyTiles[tile] = any ? 1 : 0;
        }
    }
    historyBounds = bottom < 0 ? cv::Rect() : cv::Rect(left, top, right - left, bottom + 1 - top);
}

// Stores the frame's grey picture in the ring and, once three are stored, marks what changed
// since the oldest and updates the history. False while the ring fills.
bool MotionDetector::compare(const cv::Mat& frame, int threshold, double now)
{
    if (motionHistory.empty() || motionHistory.rows != frame.rows
        || motionHistory.cols != frame.cols)
        allocate(frame.rows, frame.cols);
    if (!maskSource.empty() && maskScaled.size() != frame.size())
        scaleMask(frame.size());

    const bool grey = frame.type() == CV_8UC1;
    const int i1 = historyIndex;
    if (!grey)
        cv::cvtColor(frame, frameHistory[i1], cv::COLOR_BGR2GRAY);
    const int i2 = (i1 + 1) % ringLength;
    historyIndex = i2;

    // Until three frames of this run are stored there is nothing to compare with: a frame
    // left from another run, or a black one, would make the whole picture look like motion.
    if (framesStored < ringLength - 1) {
        if (grey)
            frame.copyTo(frameHistory[i1]);
        ++framesStored;
        changedPixels = 0.0;
        return false;
    }

    // The oldest slot becomes the silhouette; the next call overwrites it with a grey frame.
    cv::Mat& silhouette = frameHistory[i2];
    markChanges(
        grey ? frame : frameHistory[i1], grey ? &frameHistory[i1] : nullptr, silhouette, threshold);
    // Outside the old history and the new silhouette the history is zero and stays so.
    const cv::Rect touched = historyBounds | silhouetteBounds;
    if (touched.empty())
        historyBounds = cv::Rect();
    else
        updateHistory(silhouette, touched, now);
    return true;
}

bool MotionDetector::motionDue(double now, int captureImageDelay)
{
    const bool masked = !maskSource.empty();
    // The whole picture counts its unmasked pixels only; with none, nothing can move.
    const double area = masked ? countedPixels : static_cast<double>(motionHistory.total());
    if (area * (minimumAreaPercent / 100.0) > changedPixels || area == 0.0)
        return false;
    if (now > captureImageDelay + lastMotion) {
        lastMotion = now;
        return true;
    }
    return false;
}

bool MotionDetector::detect(const cv::Mat& frame, int threshold, double now, int captureImageDelay)
{
    markers.clear();
    return compare(frame, threshold, now) && motionDue(now, captureImageDelay);
}

bool MotionDetector::detect(const cv::Mat& frame, cv::Mat& view, int threshold, double now,
    int captureImageDelay, const Drawing& drawing)
{
    const double t = now;
    markers.clear();
    if (!compare(frame, threshold, now)) {
        analysis.analyse(motionHistory, t, cv::Rect());
        render(view, t, drawing.historyColor);
        darkenMasked(view);
        return false;
    }
    const bool masked = !maskSource.empty();
    const cv::Mat& silhouette = frameHistory[historyIndex];
    analysis.analyse(motionHistory, t, historyBounds);

    render(view, t, drawing.historyColor);

    bool due = false;
    const std::vector<cv::Rect>& rectangles = analysis.segments();
    const int count = static_cast<int>(rectangles.size());
    for (int k = -1; k < count; ++k) {
        cv::Rect rect;
        cv::Scalar colour;
        double magnitude;
        if (k < 0) {
            rect = cv::Rect(0, 0, frame.cols, frame.rows);
            colour = cv::Scalar(255, 255, 255, 0);
            magnitude = globalMagnitude;
        } else {
            rect = rectangles[static_cast<size_t>(k)];
            if (rect.width + rect.height < smallestComponent)
                continue;
            colour = cv::Scalar(0, 0, 255, 0);
            magnitude = componentMagnitude;
        }

        const double changed = k < 0 ? changedPixels : cv::norm(silhouette(rect), cv::NORM_L1);
        // The whole picture counts its unmasked pixels only; with none, nothing can move.
        const double area
            = k < 0 && masked ? countedPixels : static_cast<double>(rect.width * rect.height);
        const double share = k < 0 ? minimumAreaPercent / 100.0 : componentChangedShare;
        if (area * share > changed || area == 0.0)
            continue;

        const bool drawMarkers = !drawing.disableDisplay
            && (k < 0 ? drawing.showGlobalMarker : drawing.showComponentMarkers);
        if (drawMarkers) {
            // The direction only feeds the marker; without one there is no need to pay for it.
            const double angle = analysis.direction(rect);
            markers.push_back(Marker { rect, angle });
            const double scale = frame.rows * magnitude / 300.0;
            const cv::Point centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
            cv::circle(view, centre, roundHalfEven(1.2 * scale), colour, 3, cv::LINE_AA, 0);
            const double theta = (360.0 - angle) * pi / 180.0;
            const cv::Point end(roundHalfEven(centre.x + scale * std::cos(theta)),
                roundHalfEven(centre.y - scale * std::sin(theta)));
            cv::line(view, centre, end, colour, 3, cv::LINE_AA, 0);
        }

        if (k < 0 && t > captureImageDelay + lastMotion) {
            due = true;
            lastMotion = t;
        }
    }
    darkenMasked(view);
    return due;
}
