/*
 * Unit tests of MotionDetector::detect, which renders a motion view into a Mat and returns whether
 * motion is signalled. The Primed helper feeds three black frames first, so that its next step is
 * compared with black, and it moves a fake clock on by 0.1 s per call. The data rows cover the
 * per-pixel threshold, the 5% share of the whole picture, the minimum component size, marker
 * geometry and colours, and the history colour. Further tests cover rebuilding on a size change,
 * the minimum interval between signals and a run over real footage.
 */
#include "motiondetector.h"

#include <QtTest>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Sample clip from the OpenCV documentation package; realFootage skips when it cannot be opened.
const QString footage = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/vtest.avi");

// The Mat takes rows first, so height comes before width; all three 8-bit channels are set to
// grey.
cv::Mat uniform(int width, int height, int grey)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(grey));
}

// A black frame with one white rectangle gives exactly one changed component of known size.
cv::Mat withBlock(int width, int height, const cv::Rect& block)
{
    cv::Mat frame = uniform(width, height, 0);
    frame(block).setTo(cv::Scalar::all(255));
    return frame;
}

/** Largest distance from @p centre of a pixel that is not black, among those closer than @p limit.
 */
double farthestMarked(const cv::Mat& view, cv::Point centre, double limit)
{
    // -1 stays the result when no non-black pixel is closer than limit, so the range checks of the
    // callers then fail.
    double farthest = -1.0;
    for (int y = 0; y < view.rows; ++y) {
        for (int x = 0; x < view.cols; ++x) {
            const cv::Vec3b& p = view.at<cv::Vec3b>(y, x);
            // A pixel counts as marked when any channel is non-zero, so faint anti-aliased edges
            // are included.
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                continue;
            // Euclidean distance: a pixel 3 to the right of and 4 below the centre is 5 away.
            const double distance = std::hypot(x - centre.x, y - centre.y);
            if (distance < limit)
                farthest = std::max(farthest, distance);
        }
    }
    return farthest;
}

// ORs the three channels so that each pixel counts once when any channel is non-zero, then counts
// those pixels.
int nonBlackPixels(const cv::Mat& view)
{
    cv::Mat channels[3];
    cv::split(view, channels);
    const cv::Mat any = channels[0] | channels[1] | channels[2];
    return cv::countNonZero(any);
}

/** A detector that has seen three black frames, so the next call compares with black. */
struct Primed
{
    MotionDetector detector;
    cv::Mat view;
    MotionDetector::Drawing drawing;
    // Starts at 10 s and grows by 0.1 s before each call, so every step sees an advanced clock.
    double time = 10.0;

    // The threshold is also used while priming, so that the three black frames go through the same
    // setting as the step under test.
    Primed(int width, int height, int threshold = 20)
    {
        for (int i = 0; i < 3; ++i)
            step(uniform(width, height, 0), threshold);
    }
    // With the default delay 0, the interval rule never holds back a signal between successive
    // steps.
    bool step(const cv::Mat& frame, int threshold = 20, int delay = 0)
    {
        time += 0.1;
        return detector.detect(frame, view, threshold, time, delay, drawing);
    }
};

} // namespace

class TestMotionDetector : public QObject
{
    Q_OBJECT

private slots:
    void threshold_data();
    void threshold();
    void wholePictureShare_data();
    void wholePictureShare();
    void componentSize_data();
    void componentSize();
    void markerGeometry_data();
    void markerGeometry();
    void disableDisplayDrawsNoMarkersButSignals();
    void historyColour_data();
    void historyColour();
    void frameSizeChangeRebuilds();
    void interval_data();
    void interval();
    void realFootage();
};

// A pixel counts only when its difference is strictly above the threshold: grey 41 against
// threshold 40 counts, grey 40 does not. A negative threshold counts even unchanged pixels, and a
// threshold of 255 or more is never exceeded by 8-bit differences.
void TestMotionDetector::threshold_data()
{
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("grey");
    QTest::addColumn<bool>("signalled");

    QTest::newRow("difference equal to threshold does not count") << 40 << 40 << false;
    QTest::newRow("difference one above threshold counts") << 40 << 41 << true;
    QTest::newRow("threshold 0, difference 1") << 0 << 1 << true;
    QTest::newRow("threshold 0, no change") << 0 << 0 << false;
    QTest::newRow("negative threshold, no change") << -1 << 0 << true;
    QTest::newRow("threshold 255, full change") << 255 << 255 << false;
    QTest::newRow("threshold 300, full change") << 300 << 255 << false;
}

void TestMotionDetector::threshold()
{
    QFETCH(int, threshold);
    QFETCH(int, grey);
    QFETCH(bool, signalled);

    // The frame is uniform, so either every pixel changes or none does.
    Primed primed(160, 120, threshold);
    QCOMPARE(primed.step(uniform(160, 120, grey), threshold), signalled);
}

void TestMotionDetector::wholePictureShare_data()
{
    QTest::addColumn<int>("changedPixels");
    QTest::addColumn<bool>("signalled");

    // 5% of 640x480 is 307200 * 0.05 = 15360 pixels; reaching that share signals, and one pixel
    // fewer does not.
    QTest::newRow("15360 of 640x480 (5%)") << 15360 << true;
    QTest::newRow("15359 of 640x480") << 15359 << false;
}

void TestMotionDetector::wholePictureShare()
{
    QFETCH(int, changedPixels);
    QFETCH(bool, signalled);

    cv::Mat frame = uniform(640, 480, 0);
    // reshape shares the data, so the frame becomes one row of 307200 pixels and colRange changes
    // exactly changedPixels of them, running across image rows.
    cv::Mat flat = frame.reshape(3, 1);
    flat.colRange(0, changedPixels).setTo(cv::Scalar::all(200));

    Primed primed(640, 480);
    QCOMPARE(primed.step(frame), signalled);
    // Grey 200 is far above the default threshold of 20, so the changed count equals exactly the
    // pixels that were set.
    QCOMPARE(primed.detector.lastChangedPixels(), double(changedPixels));
}

void TestMotionDetector::componentSize_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("marked");

    // The sum of width and height decides, not the area: the thin 90x10 block is still evaluated.
    QTest::newRow("width + height 99 is skipped") << 50 << 49 << false;
    QTest::newRow("width + height 100 is evaluated") << 50 << 50 << true;
    QTest::newRow("thin, width + height 100") << 90 << 10 << true;
}

void TestMotionDetector::componentSize()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, marked);

    Primed primed(640, 480);
    primed.drawing.showComponentMarkers = true;
    primed.step(withBlock(640, 480, cv::Rect(300, 200, width, height)));
    // The history is black (invalid colour), so only red component markers can show.
    QCOMPARE(nonBlackPixels(primed.view) > 0, marked);
}

// Expected circle radius and arrow length in pixels for a 640x480 frame, for the whole-picture
// marker and for one component marker.
void TestMotionDetector::markerGeometry_data()
{
    QTest::addColumn<bool>("whole");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("arrow");

    QTest::newRow("whole picture on 480 rows") << true << 192 << 160;
    QTest::newRow("component on 480 rows") << false << 58 << 48;
}

void TestMotionDetector::markerGeometry()
{
    QFETCH(bool, whole);
    QFETCH(int, radius);
    QFETCH(int, arrow);

    Primed primed(640, 480);
    // The whole-picture marker gets a fully changed frame; the 100x100 block is large enough to
    // count as a component.
    const cv::Rect block = whole ? cv::Rect(0, 0, 640, 480) : cv::Rect(100, 100, 100, 100);
    primed.drawing.showGlobalMarker = whole;
    primed.drawing.showComponentMarkers = !whole;
    primed.step(withBlock(640, 480, block));

    // Markers are expected centred on the changed area: (320, 240) for the whole frame and (150,
    // 150) for the block.
    const cv::Point centre(block.x + block.width / 2, block.y + block.height / 2);
    // Colours are in BGR order: white for the whole-picture marker, red (0, 0, 255) for component
    // markers.
    const cv::Vec3b colour = whole ? cv::Vec3b(255, 255, 255) : cv::Vec3b(0, 0, 255);
    // The middle of the 3-pixel stroke is fully covered, in the marker's colour.
    QCOMPARE(primed.view.at<cv::Vec3b>(centre.y - radius, centre.x), colour);
    QCOMPARE(primed.view.at<cv::Vec3b>(centre.y, centre.x - radius), colour);
    // Nothing beyond the circle's stroke (half the thickness plus the anti-aliased edge).
    const double outermost = farthestMarked(primed.view, centre, 1e9);
    QVERIFY2(
        outermost >= radius + 1 && outermost <= radius + 4, qPrintable(QString::number(outermost)));
    // Inside the ring only the arrow is drawn; it ends at its length (plus its round cap).
    const double tip = farthestMarked(primed.view, centre, radius - 4);
    QVERIFY2(tip >= arrow && tip <= arrow + 4, qPrintable(QString::number(tip)));
}

void TestMotionDetector::disableDisplayDrawsNoMarkersButSignals()
{
    Primed primed(640, 480);
    // The display switch is turned off while every marker is asked for, to show that the switch
    // wins over them.
    primed.drawing.disableDisplay = true;
    primed.drawing.showGlobalMarker = true;
    primed.drawing.showComponentMarkers = true;
    primed.drawing.historyColor = QColor(Qt::blue);
    QVERIFY(primed.step(withBlock(640, 480, cv::Rect(0, 0, 400, 300))));

    cv::Mat channels[3];
    cv::split(primed.view, channels);
    // The history is still rendered in blue, but no white or red marker is on it.
    QCOMPARE(cv::countNonZero(channels[0]), 400 * 300);
    QCOMPARE(cv::countNonZero(channels[1]), 0);
    QCOMPARE(cv::countNonZero(channels[2]), 0);
}

void TestMotionDetector::historyColour_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("blue");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("red");

    // Expected values are in BGR order, so Qt's orange (255, 128, 0) reads back as blue 0, green
    // 128, red 255.
    QTest::newRow("invalid colour renders black") << QColor() << 0 << 0 << 0;
    QTest::newRow("blue") << QColor(Qt::blue) << 255 << 0 << 0;
    QTest::newRow("orange") << QColor(255, 128, 0) << 0 << 128 << 255;
}

void TestMotionDetector::historyColour()
{
    QFETCH(QColor, colour);
    QFETCH(int, blue);
    QFETCH(int, green);
    QFETCH(int, red);

    Primed primed(160, 120);
    primed.drawing.historyColor = colour;
    primed.step(withBlock(160, 120, cv::Rect(10, 10, 40, 40)));

    // Newest motion is brightest; untouched pixels are black.
    QCOMPARE(primed.view.at<cv::Vec3b>(20, 20), cv::Vec3b(blue, green, red));
    QCOMPARE(primed.view.at<cv::Vec3b>(100, 100), cv::Vec3b(0, 0, 0));
}

void TestMotionDetector::frameSizeChangeRebuilds()
{
    MotionDetector detector;
    cv::Mat view;
    const MotionDetector::Drawing drawing;
    double time = 5.0;
    const cv::Mat grey = uniform(160, 120, 100);
    // Six identical frames fill the history with the same picture once the first comparisons with
    // black are over.
    for (int i = 0; i < 6; ++i)
        detector.detect(grey, view, 20, time += 0.1, 0, drawing);
    // Same picture three steps apart: nothing moves.
    QVERIFY(!detector.detect(grey, view, 20, time += 0.1, 0, drawing));

    // The same scene at another size is compared with black again.
    QVERIFY(detector.detect(uniform(200, 100, 100), view, 20, time += 0.1, 0, drawing));
    QCOMPARE(view.cols, 200);
    QCOMPARE(view.rows, 100);
}

void TestMotionDetector::interval_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<bool>>("expected");

    // The rows behave as if the last signal were at 0: 0.5 and 1.0 are not more than a second
    // after it, 1.01 is. Then 2.01 lies exactly 1.0 after 1.01 and is refused, while 2.02 passes.
    QTest::newRow("delay 1: strictly more than a second apart")
        << 1 << QVector<double> { 0.5, 1.0, 1.01, 1.5, 2.01, 2.02 }
        << QVector<bool> { false, false, true, false, false, true };
    // With delay 0, a repeated time (0.5, 0.5 or 0.7, 0.7) gives no second signal.
    QTest::newRow("delay 0: every call on which the clock advanced")
        << 0 << QVector<double> { 0.5, 0.5, 0.6, 0.7, 0.7 }
        << QVector<bool> { true, false, true, true, false };
}

void TestMotionDetector::interval()
{
    QFETCH(int, delay);
    QFETCH(QVector<double>, times);
    QFETCH(QVector<bool>, expected);

    MotionDetector detector;
    cv::Mat view;
    const MotionDetector::Drawing drawing;
    // A negative threshold makes every pixel count on every call.
    const cv::Mat frame = uniform(64, 48, 0);
    QVector<bool> signalled;
    for (double time : times)
        signalled.append(detector.detect(frame, view, -1, time, delay, drawing));
    QCOMPARE(signalled, expected);
}

void TestMotionDetector::realFootage()
{
    cv::VideoCapture capture(footage.toStdString(), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        QSKIP("vtest.avi from opencv-doc is not installed");
    // Falls back to 10 fps when the container reports no rate, since the times passed to detect
    // are index / fps.
    const double fps = capture.get(cv::CAP_PROP_FPS) > 0 ? capture.get(cv::CAP_PROP_FPS) : 10.0;

    MotionDetector detector;
    cv::Mat view;
    MotionDetector::Drawing drawing;
    drawing.showGlobalMarker = true;
    drawing.showComponentMarkers = true;
    drawing.historyColor = QColor(Qt::blue);
    cv::Mat frame;
    cv::Mat still;
    // The busy part of the footage: several people cross the hall.
    const int first = 480;
    // Seeks to frame 480 so that 140 frames are read, up to frame 620.
    capture.set(cv::CAP_PROP_POS_FRAMES, first);
    QVector<int> motionFrames;
    int index = first;
    for (; index < 620 && capture.read(frame); ++index) {
        // Threshold 10, with delay 1 on footage time, allows at most one signal per second of
        // footage.
        if (detector.detect(frame, view, 10, index / fps, 1, drawing))
            motionFrames.append(index);
        // A frame from the middle of the run is kept for the still-frame check below.
        if (index == 560)
            still = frame.clone();
    }
    // Confirms that all 140 frames were really read, so the counts below mean something.
    QCOMPARE(index, 620);
    // Motion well after the first three steps (which compare with black) ...
    QVERIFY2(motionFrames.size() >= 4, qPrintable(QString::number(motionFrames.size())));
    // The last signal lies more than 60 frames in, so motion is still detected well after the
    // start.
    QVERIFY(motionFrames.last() > first + 60);
    // ... and never twice within one second of footage.
    for (int i = 1; i < motionFrames.size(); ++i)
        QVERIFY(motionFrames.at(i) - motionFrames.at(i - 1) > fps);

    // One frame shown again and again: only the first three steps see a change.
    MotionDetector fresh;
    // Times 0.5 s apart with delay 0 would allow a signal on every step; from step 3 on the same
    // frame must show no change at all.
    for (int step = 0; step < 10; ++step) {
        const bool signalled = fresh.detect(still, view, 30, 1.0 + step * 0.5, 0, drawing);
        if (step >= 3) {
            QVERIFY(!signalled);
            QCOMPARE(fresh.lastChangedPixels(), 0.0);
        }
    }
}

QTEST_MAIN(TestMotionDetector)
#include "tst_motiondetector.moc"
