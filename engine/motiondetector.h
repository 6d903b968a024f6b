#pragma once

#include <QColor>
#include <QVector>
#include <opencv2/core.hpp>
#include <vector>

/**
 * Motion-history detector: compares each grey frame with the one three calls
 * older, keeps one second of motion history, paints it and marks the direction
 * of motion for the whole picture and for each large moving region.
 *
 * It keeps no clock of its own; the caller hands in the time of each frame, in
 * seconds, so that live and recorded footage can be timed differently.
 */
class MotionDetector
{
public:
    struct Drawing
    {
        bool disableDisplay = false;
        bool showGlobalMarker = false;
        bool showComponentMarkers = false;
        /** Tint of the history picture; an invalid colour renders it black. */
        QColor historyColor;
    };

    /**
     * Runs one step on @p frame (8-bit BGR, not empty) and renders the history
     * and markers into @p view. Returns true when motion() is due: at least 5%
     * of the whole picture changed and more than @p captureImageDelay seconds
     * passed since the last time it returned true.
     */
    bool detect(const cv::Mat& frame, cv::Mat& view, int threshold, double now,
        int captureImageDelay, const Drawing& drawing);

    double lastMotionTime() const { return lastMotion; }
    void setLastMotionTime(double seconds) { lastMotion = seconds; }

    /** Drops the working images; the next call starts with a fresh, empty history. */
    void reset();

    // MERGE: placeholder until the detector branch lands; take its setMask()
    // (declaration and definition) and delete these lines.
    /** Where to look: 8-bit, one channel, 0 = ignored; empty for everywhere. */
    void setMask(const cv::Mat& mask) { (void)mask; }

    /** Changed pixels of the whole picture in the last call. */
    double lastChangedPixels() const { return changedPixels; }

private:
    void allocate(int rows, int cols);

    QVector<cv::Mat> frameHistory;
    int historyIndex = 0;
    cv::Mat motionHistory;
    cv::Mat orientation;
    cv::Mat orientationMask;
    cv::Mat tintRed;
    cv::Mat tintGreen;
    cv::Mat tintBlue;
    cv::Mat segmentMask;
    // Kept between calls so its capacity is reused; segmentMotion only appends.
    std::vector<cv::Rect> rectangles;
    double lastMotion = 0.0;
    double changedPixels = 0.0;
};
