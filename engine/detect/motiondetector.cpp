// SPDX-License-Identifier: GPL-2.0-or-later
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

// A pixel changes when it differs by more than this many standard deviations of the noise of
// quiet frames: Gaussian noise then changes about three pixels in a thousand.
constexpr double noiseFloorDeviations = 4.0;
// How fast the noise follows the frames once the run's first comparison set it.
constexpr double noiseLearningRate = 1.0 / 8.0;
// A frame whose changed pixels reach this share of the tiles looks like noise, not like
// something moving: it teaches the noise level even though enough of it changed.
constexpr double noiseTileShare = 0.9;

// A light change touches most of the picture: the fit is tried only when this share of the
// tiles changed, and accepted only when it holds for at least this share of the grid's cells.
constexpr double lightTileShare = 0.25;
constexpr double lightInlierShare = 0.5;
// A shadow or a light on part of the picture is judged in cells this many pixels across, by
// the gain of their contrast, within these bounds; a cell without this much texture to tell
// cannot be judged. A cell is explained when its own light leaves at most a tenth of it changed.
constexpr int localLightCell = 32;
constexpr double leastLocalGain = 0.5;
constexpr double mostLocalGain = 2.0;
constexpr double leastLocalTexture = 6.0;
// Cells of the grid the light is fitted on are about this many pixels across.
constexpr int lightCellSize = 48;
// The fitted change has to move the cells that fit it by this many grey levels on average:
// less is no light change, and the frame is compared as it is.
constexpr double leastLightChange = 2.0;

// Spread of the difference between two grey pictures on a sparse grid, as the standard deviation
// of Gaussian noise that gives it: 1.4826 times the median absolute deviation. A change of the
// whole picture's brightness moves the median, not the spread, and motion over less than half of
// the picture moves neither much.
double differenceSpread(const cv::Mat& current, const cv::Mat& reference)
{
    constexpr int rowStep = 8;
    constexpr int columnStep = 4;
    std::array<int, 511> differences {};
    int samples = 0;
    for (int y = 0; y < current.rows; y += rowStep) {
        const uchar* now = current.ptr<uchar>(y);
        const uchar* then = reference.ptr<uchar>(y);
        for (int x = 0; x < current.cols; x += columnStep)
            ++differences[static_cast<size_t>(now[x] - then[x] + 255)];
        samples += (current.cols + columnStep - 1) / columnStep;
    }
    const int half = (samples + 1) / 2;
    int median = 0;
    for (int seen = 0; median < 511; ++median) {
        seen += differences[static_cast<size_t>(median)];
        if (seen >= half)
            break;
    }
    std::array<int, 511> deviations {};
    for (int i = 0; i < 511; ++i)
        deviations[static_cast<size_t>(std::abs(i - median))]
            += differences[static_cast<size_t>(i)];
    int deviation = 0;
    for (int seen = 0; deviation < 511; ++deviation) {
        seen += deviations[static_cast<size_t>(deviation)];
        if (seen >= half)
            break;
    }
    return 1.4826 * deviation;
}

// Gain and offset that take the older cell means to the new ones where they fit: the least
// squares line through the cells, refitted a few times on the half that fits it best, then on
// every cell within a few deviations of it. Returns the cells that fit, or 0 without a fit.
int fitLight(const cv::Mat& older, const cv::Mat& newer, double* gain, double* offset)
{
    const int cells = static_cast<int>(older.total());
    std::vector<float> x(older.begin<float>(), older.end<float>());
    std::vector<float> y(newer.begin<float>(), newer.end<float>());
    std::vector<uchar> use(static_cast<size_t>(cells), 1);
    auto fit = [&](double* a, double* b) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (int i = 0; i < cells; ++i) {
            if (!use[static_cast<size_t>(i)])
                continue;
            n += 1;
            sx += x[i];
            sy += y[i];
            sxx += double(x[i]) * x[i];
            sxy += double(x[i]) * y[i];
        }
        if (n < 2)
            return false;
        const double spread = sxx - sx * sx / n;
        // A flat picture shows no contrast to fit: its light is an offset only.
        if (spread < n * 4.0) {
            *a = 1.0;
            *b = (sy - sx) / n;
        } else {
            *a = (sxy - sx * sy / n) / spread;
            *b = (sy - *a * sx) / n;
        }
        return true;
    };
    std::vector<float> residuals(static_cast<size_t>(cells));
    auto measure = [&](double a, double b) {
        for (int i = 0; i < cells; ++i)
            residuals[static_cast<size_t>(i)] = std::abs(float(y[i] - (a * x[i] + b)));
    };
    double a = 1.0;
    double b = 0.0;
    if (!fit(&a, &b))
        return 0;
    std::vector<float> sorted(static_cast<size_t>(cells));
    for (int round = 0; round < 4; ++round) {
        measure(a, b);
        sorted = residuals;
        std::nth_element(sorted.begin(), sorted.begin() + cells / 2, sorted.end());
        const float middle = sorted[static_cast<size_t>(cells / 2)];
        for (int i = 0; i < cells; ++i)
            use[static_cast<size_t>(i)] = residuals[static_cast<size_t>(i)] <= middle;
        if (!fit(&a, &b))
            return 0;
    }
    measure(a, b);
    sorted = residuals;
    std::nth_element(sorted.begin(), sorted.begin() + cells / 2, sorted.end());
    // JPEG blocks and sensor noise leave a few grey levels in any cell.
    const float tolerance = std::max(3.0f, 3.0f * 1.4826f * sorted[static_cast<size_t>(cells / 2)]);
    int inliers = 0;
    for (int i = 0; i < cells; ++i) {
        use[static_cast<size_t>(i)] = residuals[static_cast<size_t>(i)] <= tolerance;
        inliers += use[static_cast<size_t>(i)];
    }
    if (!fit(&a, &b) || !(a > 0.25 && a < 4.0))
        return 0;
    double moved = 0.0;
    for (int i = 0; i < cells; ++i) {
        if (use[static_cast<size_t>(i)])
            moved += std::abs(a * x[i] + b - x[i]);
    }
    if (inliers == 0 || moved / inliers < leastLightChange)
        return 0;
    *gain = a;
    *offset = b;
    return inliers;
}

} // namespace

void MotionDetector::setMinMotionAreaPercent(double percent)
{
    if (std::isnan(percent))
        return;
    const SettingKey& key = settingKey(SettingId::MinMotionAreaPercent);
    minMotionArea = std::clamp(percent, key.minimum.toDouble(), key.maximum.toDouble());
}

void MotionDetector::setMinMotionFrames(int frames)
{
    const SettingKey& key = settingKey(SettingId::MinMotionFrames);
    minMotionFrames = std::clamp(frames, key.minimum.toInt(), key.maximum.toInt());
}

cv::Rect MotionDetector::lastMotionBox() const
{
    if (silhouetteBounds.empty())
        return cv::Rect();
    // Specks of noise and the edges of other things that changed a little would
    // stretch the box over the whole picture.
    const cv::Rect picture(0, 0, silhouette.cols, silhouette.rows);
    cv::Rect dense;
    for (size_t tile = 0; tile < changedTiles.size(); ++tile) {
        if (changedTiles[tile] == 0)
            continue;
        const int column = static_cast<int>(tile) % tileColumns;
        const int row = static_cast<int>(tile) / tileColumns;
        const cv::Rect area
            = cv::Rect(column * tileWidth, row * tileHeight, tileWidth, tileHeight) & picture;
        if (cv::countNonZero(silhouette(area)) * 10 >= area.area())
            dense |= area;
    }
    if (dense.empty())
        return silhouetteBounds;
    const cv::Rect tight = cv::boundingRect(silhouette(dense));
    cv::Rect box(tight.x + dense.x, tight.y + dense.y, tight.width, tight.height);
    // The edges of what moved cut the tiles around it thinly: the box grows row by row
    // and column by column while the next one along its side holds more than a speck.
    const auto holdsMore = [this](const cv::Rect& line, int span) {
        return cv::countNonZero(silhouette(line)) >= std::max(2, span / 20);
    };
    for (bool grew = true; grew;) {
        grew = false;
        if (box.y > 0 && holdsMore(cv::Rect(box.x, box.y - 1, box.width, 1), box.width)) {
            --box.y;
            ++box.height;
            grew = true;
        }
        if (box.y + box.height < picture.height
            && holdsMore(cv::Rect(box.x, box.y + box.height, box.width, 1), box.width)) {
            ++box.height;
            grew = true;
        }
        if (box.x > 0 && holdsMore(cv::Rect(box.x - 1, box.y, 1, box.height), box.height)) {
            --box.x;
            ++box.width;
            grew = true;
        }
        if (box.x + box.width < picture.width
            && holdsMore(cv::Rect(box.x + box.width, box.y, 1, box.height), box.height)) {
            ++box.width;
            grew = true;
        }
    }
    return box;
}

double MotionDetector::lastChangedPercent() const
{
    const double area = countedArea();
    return area > 0.0 ? changedPixels * 100.0 / area : 0.0;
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
    silhouetteBounds = cv::Rect();
    markers.clear();
    motionRun = 0;
    noise = -1.0;
    lightChange = false;
}

void MotionDetector::allocate(int rows, int cols)
{
    for (cv::Mat& slot : frameHistory)
        slot = cv::Mat::zeros(rows, cols, CV_8UC1);
    silhouette = cv::Mat::zeros(rows, cols, CV_8UC1);
    spareSilhouette = cv::Mat::zeros(rows, cols, CV_8UC1);
    trialSilhouette = cv::Mat::zeros(rows, cols, CV_8UC1);
    motionHistory = cv::Mat::zeros(rows, cols, CV_32FC1);
    historyBounds = cv::Rect();
    tileColumns = (cols + tileWidth - 1) / tileWidth;
    const size_t tiles = static_cast<size_t>(tileColumns * ((rows + tileHeight - 1) / tileHeight));
    changedTiles.assign(tiles, 0);
    historyTiles.assign(tiles, 0);
    framesStored = 0;
    historyIndex = 0;
    motionRun = 0;
    noise = -1.0;
    markers.reserve(16);
}

// The changed pixels: 1 where the grey picture differs from @p reference (the one three frames
// older) by more than the detection threshold and the mask lets the pixel count, else 0, written
// to @p silhouette; their count and bounding box. What absdiff, threshold (THRESH_BINARY to 1,
// which lets every 8-bit pixel through below 0 and none from 255 on), bitwise_and with the mask,
// boundingRect and the L1 norm give, in one pass. With @p keep the current picture is copied there
// on the way.
void MotionDetector::markChanges(const cv::Mat& current, const cv::Mat& reference, cv::Mat* keep,
    cv::Mat& silhouette, int detectionThreshold)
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
        const uchar* then = reference.ptr<uchar>(y);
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
            const cv::v_uint8 difference = cv::v_absdiff(fresh, cv::vx_load(then + x));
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
            const int difference = std::abs(fresh - then[x]);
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
    lightChange = false;
    pixelThreshold = detectionThreshold;

    // Until three frames of this run are stored there is nothing to compare with: a frame
    // left from another run, or a black one, would make the whole picture look like motion.
    if (framesStored < ringLength - 1) {
        if (grey)
            frame.copyTo(frameHistory[i1]);
        ++framesStored;
        changedPixels = 0.0;
        silhouetteBounds = cv::Rect();
        return false;
    }

    // The oldest slot is compared with; the next call overwrites it with a grey frame.
    const cv::Mat& current = grey ? frame : frameHistory[i1];
    const cv::Mat& reference = frameHistory[i2];
    // Below 0 every pixel counts and from 255 none does, whatever the noise.
    const bool floored = detectionThreshold >= 0 && detectionThreshold < 254;
    const double spread = floored ? differenceSpread(current, reference) : 0.0;
    // The run's first comparison tells its noise; a person who was there already only
    // raises the floor until the next quiet frames.
    if (floored && noise < 0.0)
        noise = spread;
    if (floored) {
        const int floor = static_cast<int>(std::ceil(noiseFloorDeviations * noise));
        pixelThreshold = std::clamp(floor, detectionThreshold, 254);
    }
    markChanges(current, reference, grey ? &frameHistory[i1] : nullptr, silhouette, pixelThreshold);
    if (ignoreLight && enoughChanged())
        compensateLight(current, reference, pixelThreshold);
    if (ignoreLight && floored && enoughChanged())
        compensateLocalLight(current, reference, pixelThreshold);
    // Quiet frames teach the noise, and so do frames changed all over in specks: a darker
    // scene's noise, which would otherwise fire on every frame. Motion and light do not.
    if (floored && !lightChange && (!enoughChanged() || changedTileShare() >= noiseTileShare))
        noise += (spread - noise) * noiseLearningRate;
    // Outside the old history and the new silhouette the history is zero and stays so.
    const cv::Rect touched = historyBounds | silhouetteBounds;
    if (touched.empty())
        historyBounds = cv::Rect();
    else
        updateHistory(silhouette, touched, now);
    return true;
}

// Share of the tiles with a changed pixel in the last comparison.
double MotionDetector::changedTileShare() const
{
    if (changedTiles.empty())
        return 0.0;
    const auto changed = std::count(changedTiles.begin(), changedTiles.end(), uchar(1));
    return static_cast<double>(changed) / static_cast<double>(changedTiles.size());
}

// Compares the older frame brought to the new frame's light, when most of the picture changed
// and a gain and offset of the older frame explain most of it: what a person does where they
// stand does not fit the gain, and stays. Kept only when it leaves fewer changed pixels.
void MotionDetector::compensateLight(
    const cv::Mat& current, const cv::Mat& reference, int pixelLimit)
{
    const int gridColumns = current.cols / lightCellSize;
    const int gridRows = current.rows / lightCellSize;
    // Too few cells to tell a light from a large object.
    if (gridColumns * gridRows < 16 || changedTileShare() < lightTileShare)
        return;
    cv::resize(current, relit, cv::Size(gridColumns, gridRows), 0, 0, cv::INTER_AREA);
    relit.convertTo(currentMeans, CV_32F);
    cv::resize(reference, relit, cv::Size(gridColumns, gridRows), 0, 0, cv::INTER_AREA);
    relit.convertTo(referenceMeans, CV_32F);
    double gain = 1.0;
    double offset = 0.0;
    const int fitting = fitLight(referenceMeans, currentMeans, &gain, &offset);
    if (fitting < lightInlierShare * gridColumns * gridRows)
        return;

    // Light that goes too far clips: a dark frame is black where the light one still shows
    // the scene, a bright frame white. Either frame brought to the other's light loses what its
    // own clipping hid, so both ways are tried and the one that explains more is kept.
    const double changedBefore = changedPixels;
    const cv::Rect boundsBefore = silhouetteBounds;
    tilesBefore = changedTiles;
    double best = changedBefore;
    cv::Rect bestBounds = boundsBefore;
    for (int way = 0; way < 2; ++way) {
        if (way == 0) {
            reference.convertTo(relit, CV_8U, gain, offset);
            markChanges(current, relit, nullptr, trialSilhouette, pixelLimit);
        } else {
            current.convertTo(relit, CV_8U, 1.0 / gain, -offset / gain);
            markChanges(relit, reference, nullptr, trialSilhouette, pixelLimit);
        }
        if (changedPixels < best) {
            best = changedPixels;
            bestBounds = silhouetteBounds;
            std::swap(trialSilhouette, spareSilhouette);
            bestTiles = changedTiles;
            lightChange = true;
        }
    }
    if (lightChange) {
        std::swap(silhouette, spareSilhouette);
        changedTiles = bestTiles;
    } else {
        changedTiles = tilesBefore;
    }
    changedPixels = best;
    silhouetteBounds = bestBounds;
}

// A shadow sweeping across, or a light on part of the picture, changes each part it touches by
// a light of its own: a frame where that explains every changed part but less than the least
// moving share is no motion. Anything else that changed keeps the frame as it was, so what
// moves is judged as without this.
void MotionDetector::compensateLocalLight(
    const cv::Mat& current, const cv::Mat& reference, int pixelLimit)
{
    silhouette.copyTo(spareSilhouette);
    double remaining = changedPixels;
    const cv::Rect picture(0, 0, current.cols, current.rows);
    for (int y = 0; y < current.rows; y += localLightCell) {
        for (int x = 0; x < current.cols; x += localLightCell) {
            const cv::Rect cell = cv::Rect(x, y, localLightCell, localLightCell) & picture;
            const int before = cv::countNonZero(silhouette(cell));
            if (before == 0)
                continue;
            cv::Scalar olderMean, olderDeviation, newerMean, newerDeviation;
            cv::meanStdDev(reference(cell), olderMean, olderDeviation);
            if (olderDeviation[0] < leastLocalTexture)
                continue;
            cv::meanStdDev(current(cell), newerMean, newerDeviation);
            const double gain = newerDeviation[0] / olderDeviation[0];
            if (gain < leastLocalGain || gain > mostLocalGain || std::abs(gain - 1.0) < 0.05)
                continue;
            reference(cell).convertTo(relit, CV_8U, gain, newerMean[0] - gain * olderMean[0]);
            cv::absdiff(current(cell), relit, relit);
            cv::compare(relit, pixelLimit, relit, cv::CMP_GT);
            cv::Mat left = spareSilhouette(cell);
            const int after = cv::countNonZero(relit & silhouette(cell));
            if (after * 10 > before)
                continue;
            cv::bitwise_and(left, relit, left);
            remaining -= before - after;
        }
    }
    const double area = countedArea();
    if (area * (minMotionArea / 100.0) <= remaining || remaining * 4 > changedPixels)
        return;
    std::swap(silhouette, spareSilhouette);
    changedPixels = remaining;
    silhouetteBounds = cv::boundingRect(silhouette);
    for (size_t tile = 0; tile < changedTiles.size(); ++tile) {
        const int column = static_cast<int>(tile) % tileColumns;
        const int row = static_cast<int>(tile) / tileColumns;
        const cv::Rect area
            = cv::Rect(column * tileWidth, row * tileHeight, tileWidth, tileHeight) & picture;
        changedTiles[tile] = cv::countNonZero(silhouette(area)) > 0 ? 1 : 0;
    }
    lightChange = true;
}

// Whether enough of the picture changed for motion: the least share of the pixels
// that count (all of them, or those the mask leaves); with none, nothing can move.
double MotionDetector::countedArea() const
{
    return maskSource.empty() ? static_cast<double>(motionHistory.total()) : countedPixels;
}

bool MotionDetector::enoughChanged() const
{
    const double area = countedArea();
    return !(area * (minMotionArea / 100.0) > changedPixels || area == 0.0);
}

// The one decision, with or without a picture: enough changed, on enough frames in a row, and
// the last motion is more than the interval ago.
bool MotionDetector::motionDue(double now, int captureImageDelay)
{
    motionRun = enoughChanged() ? std::min(motionRun + 1, minMotionFrames) : 0;
    if (motionRun < minMotionFrames || !(now > captureImageDelay + lastMotion))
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
