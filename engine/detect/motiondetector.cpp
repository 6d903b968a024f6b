#include "motiondetector.h"

#include "motionpicture.h"
#include "settingkey.h"

#include <QtGlobal>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace {

// A moving region is marked when it is at least this large (width + height) and this
// share of its box changed.
constexpr int smallestRegion = 100;
constexpr double regionChangedShare = 0.05;

} // namespace

void MotionDetector::setMinMotionAreaPercent(double percent)
{
    if (std::isnan(percent))
        return;
    const SettingKey& key = settingKey(SettingId::MinMotionAreaPercent);
    minMotionArea = std::clamp(percent, key.minimum.toDouble(), key.maximum.toDouble());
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

void MotionDetector::reset()
{
    // The working images stay for the next run; what they hold is forgotten.
    framesStored = 0;
    historyIndex = 0;
    if (!motionHistory.empty())
        motionHistory.setTo(cv::Scalar::all(0));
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
    markers.reserve(16);
}

// The changed pixels: 1 where the grey picture differs from the one three frames older by more
// than the detection threshold and the mask lets the pixel count, else 0, written over the older
// picture; their count and bounding box. What absdiff, threshold (THRESH_BINARY to 1, which lets
// every 8-bit pixel through below 0 and none from 255 on), bitwise_and with the mask, boundingRect
// and the L1 norm give, in one pass. With @p keep the current picture is copied there on the way.
void MotionDetector::markChanges(
    const cv::Mat& current, cv::Mat* keep, cv::Mat& silhouette, int detectionThreshold)
{
    const int rows = current.rows;
    const int cols = current.cols;
    const bool masked = !maskSource.empty();
    const bool everything = detectionThreshold < 0;
    const bool nothing = detectionThreshold >= 255;
    const uchar limit = static_cast<uchar>(std::clamp(detectionThreshold, 0, 254));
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
    const float oldest = static_cast<float>(now - motionHistorySeconds);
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
bool MotionDetector::compare(const cv::Mat& frame, int detectionThreshold, double now)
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
    markChanges(grey ? frame : frameHistory[i1], grey ? &frameHistory[i1] : nullptr, silhouette,
        detectionThreshold);
    // Outside the old history and the new silhouette the history is zero and stays so.
    const cv::Rect touched = historyBounds | silhouetteBounds;
    if (touched.empty())
        historyBounds = cv::Rect();
    else
        updateHistory(silhouette, touched, now);
    return true;
}

// Whether enough of the picture changed for motion: the least share of the pixels
// that count (all of them, or those the mask leaves); with none, nothing can move.
bool MotionDetector::enoughChanged() const
{
    const double area
        = maskSource.empty() ? static_cast<double>(motionHistory.total()) : countedPixels;
    return !(area * (minMotionArea / 100.0) > changedPixels || area == 0.0);
}

// The one decision, with or without a picture: enough changed, and the last motion is more
// than the interval ago.
bool MotionDetector::motionDue(double now, int captureImageDelay)
{
    if (!enoughChanged() || !(now > captureImageDelay + lastMotion))
        return false;
    lastMotion = now;
    return true;
}

void MotionDetector::markMotion(cv::Mat& view, const Drawing& drawing)
{
    if (drawing.disableDisplay)
        return;
    const cv::Rect wholePicture(0, 0, view.cols, view.rows);
    if (drawing.showGlobalMarker && enoughChanged()) {
        // The direction only feeds the marker; without one there is no need to pay for it.
        markers.push_back(Marker { wholePicture, analysis.direction(wholePicture) });
        MotionPicture::drawMarker(view, wholePicture, markers.back().angle, true);
    }
    if (!drawing.showComponentMarkers)
        return;
    const cv::Mat& silhouette = frameHistory[historyIndex];
    for (const cv::Rect& region : analysis.segments()) {
        if (region.width + region.height < smallestRegion)
            continue;
        const double changed = cv::norm(silhouette(region), cv::NORM_L1);
        if (static_cast<double>(region.width * region.height) * regionChangedShare > changed)
            continue;
        markers.push_back(Marker { region, analysis.direction(region) });
        MotionPicture::drawMarker(view, region, markers.back().angle, false);
    }
}

bool MotionDetector::detect(
    const cv::Mat& frame, int detectionThreshold, double now, int captureImageDelay)
{
    markers.clear();
    return compare(frame, detectionThreshold, now) && motionDue(now, captureImageDelay);
}

bool MotionDetector::detect(const cv::Mat& frame, cv::Mat& view, int detectionThreshold, double now,
    int captureImageDelay, const Drawing& drawing)
{
    markers.clear();
    const bool compared = compare(frame, detectionThreshold, now);
    const bool due = compared && motionDue(now, captureImageDelay);
    // While the ring fills there is no history to analyse: the picture is empty.
    analysis.analyse(motionHistory, now, compared ? historyBounds : cv::Rect());
    picture.paintHistory(view, motionHistory, analysis.region(), now, drawing.historyColor);
    if (compared)
        markMotion(view, drawing);
    MotionPicture::darken(view, maskedRuns);
    return due;
}
