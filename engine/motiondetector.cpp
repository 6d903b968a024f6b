#include "motiondetector.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>

namespace {

constexpr int ringLength = 4;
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

// Halves go to the even neighbour, as the marker geometry has always been drawn.
int roundHalfEven(double value)
{
    return static_cast<int>(std::nearbyint(value));
}

} // namespace

void MotionDetector::reset()
{
    frameHistory.clear();
    motionHistory.release();
}

void MotionDetector::allocate(int rows, int cols)
{
    frameHistory = QVector<cv::Mat>(ringLength);
    for (cv::Mat& slot : frameHistory)
        slot = cv::Mat::zeros(rows, cols, CV_8UC1);
    motionHistory = cv::Mat::zeros(rows, cols, CV_32FC1);
    orientation.create(rows, cols, CV_32FC1);
    segmentMask.create(rows, cols, CV_32FC1);
    orientationMask.create(rows, cols, CV_8UC1);
    tintRed.create(rows, cols, CV_8UC1);
    tintGreen.create(rows, cols, CV_8UC1);
    tintBlue.create(rows, cols, CV_8UC1);
}

bool MotionDetector::detect(const cv::Mat& frame, cv::Mat& view, int threshold, double now,
    int captureImageDelay, const Drawing& drawing)
{
    if (motionHistory.empty() || motionHistory.rows != frame.rows
        || motionHistory.cols != frame.cols || frameHistory.size() != ringLength)
        allocate(frame.rows, frame.cols);

    // Plain pointer access: QVector's operator[] would check for detaching on every use.
    cv::Mat* ring = frameHistory.data();
    const int i1 = historyIndex;
    cv::cvtColor(frame, ring[i1], cv::COLOR_BGR2GRAY);
    const int i2 = (i1 + 1) % ringLength;
    historyIndex = i2;

    // The oldest slot becomes the silhouette; the next call overwrites it with a grey frame.
    cv::Mat& silhouette = ring[i2];
    cv::absdiff(ring[i1], silhouette, silhouette);
    cv::threshold(silhouette, silhouette, static_cast<double>(threshold), 1.0, cv::THRESH_BINARY);

    const double t = now;
    cv::motempl::updateMotionHistory(silhouette, motionHistory, t, historyDuration);

    motionHistory.convertTo(orientationMask, CV_8U, 255.0, (1.0 - t) * 255.0);
    int red = 0;
    int green = 0;
    int blue = 0;
    if (drawing.historyColor.isValid())
        drawing.historyColor.getRgb(&red, &green, &blue);
    orientationMask.convertTo(tintRed, CV_8U, red / 255.0, 0);
    orientationMask.convertTo(tintGreen, CV_8U, green / 255.0, 0);
    orientationMask.convertTo(tintBlue, CV_8U, blue / 255.0, 0);
    const cv::Mat planes[3] = { tintBlue, tintGreen, tintRed };
    cv::merge(planes, 3, view);

    cv::motempl::calcMotionGradient(motionHistory, orientationMask, orientation, gradientMaxDelta,
        gradientMinDelta, gradientAperture);
    rectangles.clear();
    cv::motempl::segmentMotion(motionHistory, segmentMask, rectangles, t, segmentThreshold);

    bool due = false;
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
            const double angle = cv::motempl::calcGlobalOrientation(
                orientation(rect), orientationMask(rect), motionHistory(rect), t, historyDuration);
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
