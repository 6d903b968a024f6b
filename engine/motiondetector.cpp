#include "motiondetector.h"

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>

namespace {

constexpr double historyDuration = 1.0;
constexpr double gradientMaxDelta = 0.5;
constexpr double gradientMinDelta = 0.05;
constexpr int gradientAperture = 3;
constexpr double segmentThreshold = 0.5;
constexpr int smallestComponent = 100;
constexpr double leastChangedShare = 0.05;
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

} // namespace

void MotionDetector::HistoryAnalysis::analyse(
    const cv::Mat& motionHistory, double time, const cv::Rect& within)
{
    history = motionHistory;
    now = time;
    orientationImage.create(history.size(), CV_32FC1);
    maskImage.create(history.size(), CV_8UC1);
    segmentImage.create(history.size(), CV_32FC1);
    segmentRects.clear();

    bounds = nonZeroBounds(history, within);
    gradientRegion = gradientRegionAround(bounds, history.size());
    if (gradientRegion.empty())
        return;

    // Views into the picture-sized images: the functions find them the right size and type
    // and write in place.
    cv::Mat orientationView = orientationImage(gradientRegion);
    cv::Mat maskView = maskImage(gradientRegion);
    cv::motempl::calcMotionGradient(history(gradientRegion), maskView, orientationView,
        gradientMaxDelta, gradientMinDelta, gradientAperture);

    // Every moving region lies inside the history's bounds: zero history stops the fill.
    cv::Mat segmentView = segmentImage(bounds);
    cv::motempl::segmentMotion(history(bounds), segmentView, segmentRects, now, segmentThreshold);
    for (cv::Rect& rect : segmentRects)
        rect += bounds.tl();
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

void MotionDetector::reset()
{
    for (cv::Mat& slot : frameHistory)
        slot.release();
    motionHistory.release();
    historyBounds = cv::Rect();
}

void MotionDetector::allocate(int rows, int cols)
{
    for (cv::Mat& slot : frameHistory)
        slot = cv::Mat::zeros(rows, cols, CV_8UC1);
    motionHistory = cv::Mat::zeros(rows, cols, CV_32FC1);
    historyBounds = cv::Rect();
    historyGrey.create(rows, cols, CV_8UC1);
    tintRed.create(rows, cols, CV_8UC1);
    tintGreen.create(rows, cols, CV_8UC1);
    tintBlue.create(rows, cols, CV_8UC1);
}

void MotionDetector::render(cv::Mat& view, double now, const QColor& colour)
{
    motionHistory.convertTo(historyGrey, CV_8U, 255.0, (1.0 - now) * 255.0);
    int red = 0;
    int green = 0;
    int blue = 0;
    if (colour.isValid())
        colour.getRgb(&red, &green, &blue);
    historyGrey.convertTo(tintRed, CV_8U, red / 255.0, 0);
    historyGrey.convertTo(tintGreen, CV_8U, green / 255.0, 0);
    historyGrey.convertTo(tintBlue, CV_8U, blue / 255.0, 0);
    const cv::Mat planes[3] = { tintBlue, tintGreen, tintRed };
    cv::merge(planes, 3, view);
}

bool MotionDetector::detect(const cv::Mat& frame, cv::Mat& view, int threshold, double now,
    int captureImageDelay, const Drawing& drawing)
{
    if (motionHistory.empty() || motionHistory.rows != frame.rows
        || motionHistory.cols != frame.cols)
        allocate(frame.rows, frame.cols);

    const int i1 = historyIndex;
    cv::cvtColor(frame, frameHistory[i1], cv::COLOR_BGR2GRAY);
    const int i2 = (i1 + 1) % ringLength;
    historyIndex = i2;

    // The oldest slot becomes the silhouette; the next call overwrites it with a grey frame.
    cv::Mat& silhouette = frameHistory[i2];
    cv::absdiff(frameHistory[i1], silhouette, silhouette);
    cv::threshold(silhouette, silhouette, static_cast<double>(threshold), 1.0, cv::THRESH_BINARY);

    const double t = now;
    // Outside the old history and the new silhouette the history is zero and stays so.
    const cv::Rect touched = historyBounds | cv::boundingRect(silhouette);
    if (!touched.empty()) {
        cv::motempl::updateMotionHistory(
            silhouette(touched), motionHistory(touched), t, historyDuration);
    }
    analysis.analyse(motionHistory, t, touched);
    historyBounds = analysis.historyBounds();

    render(view, t, drawing.historyColor);

    markers.clear();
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

        const double changed = cv::norm(silhouette(rect), cv::NORM_L1);
        if (k < 0)
            changedPixels = changed;
        if (static_cast<double>(rect.width * rect.height) * leastChangedShare > changed)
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
    return due;
}
