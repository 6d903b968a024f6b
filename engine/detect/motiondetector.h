#pragma once

#include <QColor>
#include <array>
#include <cstdint>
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

        /** Bounding box of the non-zero history; empty when there is none. */
        cv::Rect historyBounds() const { return bounds; }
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

    /**
     * Runs one step on @p frame and renders the history and markers into
     * @p view. The frame is 8-bit BGR, or the grey picture cv::cvtColor's
     * COLOR_BGR2GRAY makes of it (CV_8UC1), and not empty. Returns true when
     * motion() is due: at least minAreaPercent() of the picture changed and more
     * than @p captureImageDelay seconds passed since the last time it returned true.
     *
     * Each frame is compared with the one three calls older. The first three
     * frames after construction, reset() or a change of frame size are only
     * stored: they report no motion and render an empty history.
     */
    bool detect(const cv::Mat& frame, cv::Mat& view, int threshold, double now,
        int captureImageDelay, const Drawing& drawing);

    /**
     * The same step without a picture: the same decision, lastChangedPixels()
     * and history as detect() with a view, for a caller that shows nothing. The
     * gradient, the moving regions and the history picture are not worked out,
     * and lastMarkers() is empty. Both kinds of call can follow each other in a run.
     */
    bool detect(const cv::Mat& frame, int threshold, double now, int captureImageDelay);

    double lastMotionTime() const { return lastMotion; }
    void setLastMotionTime(double seconds) { lastMotion = seconds; }

    /**
     * Share of the picture, in percent, that has to change for motion; 5 unless
     * set. Values are kept within 0.1 and 100; NaN leaves the setting as it was.
     * Markers of moving regions keep their own rule (5% of their box).
     */
    void setMinAreaPercent(double percent);
    double minAreaPercent() const { return minimumAreaPercent; }

    /**
     * Pixels where @p mask (8-bit, one channel, any size; scaled to the frames
     * by nearest neighbour, once per frame size) is zero are ignored: they never
     * count as changed, setMinAreaPercent() is a share of the pixels left, and
     * the view shows them, markers included, at half brightness. An empty mask,
     * or one of another type, ignores nothing. The mask is copied.
     */
    void setMask(const cv::Mat& mask);

    /** Empties the frame ring and the history; the next call starts a new run. */
    void reset();

    /** Changed pixels of the picture in the last call, ignored ones not counted. */
    double lastChangedPixels() const { return changedPixels; }

    /** Markers drawn by the last call, the whole picture's first. */
    const std::vector<Marker>& lastMarkers() const { return markers; }

private:
    static constexpr int ringLength = 4;

    void allocate(int rows, int cols);
    bool compare(const cv::Mat& frame, int threshold, double now);
    void markChanges(const cv::Mat& current, cv::Mat* keep, cv::Mat& silhouette, int threshold);
    void updateHistory(const cv::Mat& silhouette, const cv::Rect& area, double now);
    bool motionDue(double now, int captureImageDelay);
    void render(cv::Mat& view, double now, const QColor& colour);
    void scaleMask(const cv::Size& size);
    void darkenMasked(cv::Mat& view) const;

    std::array<cv::Mat, ringLength> frameHistory;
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
    HistoryAnalysis analysis;
    cv::Mat historyGrey;
    // Tinted colour of each grey level of the history picture, for tintColour.
    std::array<cv::Vec3b, 256> tint {};
    QRgb tintColour = 0;
    bool tintValid = false;
    cv::Mat greyLevels;
    cv::Mat tintedLevels;
    std::vector<Marker> markers;
    double lastMotion = 0.0;
    double changedPixels = 0.0;
    double minimumAreaPercent = 5.0;
    cv::Mat maskSource;
    // The mask at the frame size: 255 where the picture counts, 0 where it is ignored.
    cv::Mat maskScaled;
    // Ignored pixels of each row, as (row, first column, end column).
    std::vector<cv::Vec3i> maskedRuns;
    double countedPixels = 0.0;
};
