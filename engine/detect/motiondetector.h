// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "historyanalysis.h"
#include "motionpicture.h"

#include <QColor>
#include <array>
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

    /** A direction marker drawn by the last call of detect(). */
    struct Marker
    {
        /** The whole picture, or the bounding box of one moving region. */
        cv::Rect region;
        /** Direction of the motion in degrees, as cv::motempl::calcGlobalOrientation gives it. */
        double angle = 0.0;

        bool operator==(const Marker& other) const
        {
            return region == other.region && angle == other.angle;
        }
    };

    /**
     * Runs one step on @p frame: pixels that differ by more than
     * @p detectionThreshold from the frame three calls older have changed.
     * Returns true when motion is due: at least setMinMotionAreaPercent() of the
     * picture changed, on setMinMotionFrames() frames in a row, and more than
     * @p captureImageDelay seconds passed since the last time it returned true.
     *
     * A pixel changed when it differs by more than the noise floor: the
     * threshold, or three times the noise the run's quiet frames showed where
     * that is more. The frame is 8-bit BGR, or the grey
     * picture cv::cvtColor's COLOR_BGR2GRAY makes of it (CV_8UC1), and not empty.
     *
     * The first three frames after construction, reset() or a change of frame
     * size are only stored: they report no motion.
     *
     * This call makes the decision only: the gradient, the moving regions and
     * the picture are not worked out, and lastMarkers() is empty. It keeps the
     * history as the call with a view does; both can follow each other in a run.
     */
    bool detect(const cv::Mat& frame, int detectionThreshold, double now, int captureImageDelay);

    /**
     * The same step and decision, and the motion picture in @p view: the
     * history and the markers @p drawing asks for (an empty history while the
     * first frames are stored).
     */
    bool detect(const cv::Mat& frame, cv::Mat& view, int detectionThreshold, double now,
        int captureImageDelay, const Drawing& drawing);

    /** Sets the time of the last motion; the next is due more than the interval after it. */
    void setLastMotionTime(double seconds) { lastMotion = seconds; }

    /**
     * Share of the picture, in percent, that has to change for motion; 5 unless
     * set. Values are kept within the bounds of the setting
     * min_motion_area_percent; NaN leaves the setting as it was. Markers of
     * moving regions keep their own rule (5% of their box).
     */
    void setMinMotionAreaPercent(double percent);

    /**
     * Motion has to be seen on @p frames frames in a row (1 unless set, kept
     * within the bounds of the setting min_motion_frames) before detect()
     * reports it; the frames that follow count on until one shows too little.
     */
    void setMinMotionFrames(int frames);

    /**
     * With @p ignore, a frame that differs from the older one mostly by the
     * whole picture's brightness and contrast (a light switched, a camera's
     * exposure) is compared with the older frame brought to the new light:
     * only what does not fit that change counts. Off unless set.
     */
    void setIgnoreLightChanges(bool ignore) { ignoreLight = ignore; }

    /**
     * Pixels where @p mask (8-bit, one channel, any size; scaled to the frames
     * by nearest neighbour, once per frame size) is zero are ignored: they never
     * count as changed, setMinMotionAreaPercent() is a share of the pixels left, and
     * the view shows them, markers included, at half brightness. An empty mask,
     * or one of another type, ignores nothing. The mask is copied.
     */
    void setMask(const cv::Mat& mask);

    /** Empties the frame ring and the history; the next call starts a new run. */
    void reset();

    /** Changed pixels of the picture in the last call, ignored ones not counted. */
    double lastChangedPixels() const { return changedPixels; }

    /** Changed pixels of the last call as a share of the pixels that count, in percent. */
    double lastChangedPercent() const;

    /**
     * Box around where the last call's changed pixels gather: those in the
     * parts of the picture (64x16 tiles) of which at least a tenth changed,
     * and next to them while more than specks changed, or all of them when
     * they are spread thinner everywhere. Empty when none
     * changed. Worked out on each call of this, not by detect().
     */
    cv::Rect lastMotionBox() const;

    /** Whether the last call compared with the older frame brought to the new light. */
    bool lastLightChange() const { return lightChange; }

    /** The grey difference a pixel has to exceed in the last call: the threshold or the noise
     * floor. */
    int lastPixelThreshold() const { return pixelThreshold; }

    /** Markers drawn by the last call, the whole picture's first. */
    const std::vector<Marker>& lastMarkers() const { return markers; }

private:
    static constexpr int ringLength = 4;

    void allocate(int rows, int cols);
    bool compare(const cv::Mat& frame, int detectionThreshold, double now);
    void markChanges(const cv::Mat& current, const cv::Mat& reference, cv::Mat* keep,
        cv::Mat& silhouette, int detectionThreshold);
    double changedTileShare() const;
    void compensateLight(const cv::Mat& current, const cv::Mat& reference, int pixelLimit);
    void compensateLocalLight(const cv::Mat& current, const cv::Mat& reference, int pixelLimit);
    double countedArea() const;
    void updateHistory(const cv::Mat& silhouette, const cv::Rect& area, double now);
    bool enoughChanged() const;
    bool motionDue(double now, int captureImageDelay);
    void markMotion(cv::Mat& view, const Drawing& drawing);
    void scaleMask(const cv::Size& size);

    std::array<cv::Mat, ringLength> frameHistory;
    // 1 where the last frame changed, else 0; the others take the tries at the same frame in
    // another light, the best so far and the one under way.
    cv::Mat silhouette;
    cv::Mat spareSilhouette;
    cv::Mat trialSilhouette;
    // The older frame brought to the new light, and both frames' means over a coarse grid.
    cv::Mat relit;
    cv::Mat currentMeans;
    cv::Mat referenceMeans;
    int historyIndex = 0;
    // Frames of this run in the ring, up to the three a comparison needs.
    int framesStored = 0;
    cv::Mat motionHistory;
    // Bounding box of the non-zero motion history after the last call.
    cv::Rect historyBounds;
    // Bounding box of the last silhouette's changed pixels.
    cv::Rect silhouetteBounds;
    // Tiles of the picture, 64 columns (whole vectors, as regions start on 64-column
    // boundaries) by 16 rows: those with a changed pixel in the last silhouette, and those
    // with non-zero history. The history is zero outside the marked ones.
    static constexpr int tileWidth = 64;
    static constexpr int tileHeight = 16;
    int tileColumns = 0;
    std::vector<uchar> changedTiles;
    std::vector<uchar> historyTiles;
    std::vector<uchar> tilesBefore;
    std::vector<uchar> bestTiles;
    HistoryAnalysis analysis;
    MotionPicture picture;
    std::vector<Marker> markers;
    double lastMotion = 0.0;
    double changedPixels = 0.0;
    double minMotionArea = 5.0;
    cv::Mat maskSource;
    // The mask at the frame size: 255 where the picture counts, 0 where it is ignored.
    cv::Mat maskScaled;
    // Ignored pixels of each row, as (row, first column, end column).
    std::vector<cv::Vec3i> maskedRuns;
    double countedPixels = 0.0;
    bool ignoreLight = false;
    bool lightChange = false;
    int minMotionFrames = 1;
    // Frames in a row, up to the last, on which enough changed.
    int motionRun = 0;
    // Standard deviation of the difference of quiet frames; negative until the run's first.
    double noise = -1.0;
    int pixelThreshold = 0;
};
