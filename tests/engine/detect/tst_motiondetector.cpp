// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "motiondetector.h"

#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>
#include <opencv2/videoio.hpp>

namespace {

const QString footage = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/vtest.avi");

cv::Mat uniform(int width, int height, int grey)
{
    return cv::Mat(height, width, CV_8UC3, cv::Scalar::all(grey));
}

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
    double farthest = -1.0;
    for (int y = 0; y < view.rows; ++y) {
        for (int x = 0; x < view.cols; ++x) {
            const cv::Vec3b& p = view.at<cv::Vec3b>(y, x);
            if (p[0] == 0 && p[1] == 0 && p[2] == 0)
                continue;
            const double distance = std::hypot(x - centre.x, y - centre.y);
            if (distance < limit)
                farthest = std::max(farthest, distance);
        }
    }
    return farthest;
}

int nonBlackPixels(const cv::Mat& view)
{
    cv::Mat channels[3];
    cv::split(view, channels);
    const cv::Mat any = channels[0] | channels[1] | channels[2];
    return cv::countNonZero(any);
}

QString describe(const std::vector<MotionDetector::Marker>& markers)
{
    QStringList parts;
    for (const MotionDetector::Marker& marker : markers) {
        parts << QStringLiteral("(%1,%2 %3x%4: %5)")
                     .arg(marker.region.x)
                     .arg(marker.region.y)
                     .arg(marker.region.width)
                     .arg(marker.region.height)
                     .arg(marker.angle, 0, 'g', 17);
    }
    return parts.join(QLatin1Char(' '));
}

/**
 * The detector as plain OpenCV calls over the whole picture: the same steps and constants
 * without any region bookkeeping. Its results are what the detector has to reproduce.
 */
class WholePictureReference
{
public:
    bool step(const cv::Mat& frame, cv::Mat& view, int threshold, double now, int delay,
        const MotionDetector::Drawing& drawing)
    {
        if (history.size() != frame.size()) {
            for (cv::Mat& slot : ring)
                slot = cv::Mat::zeros(frame.size(), CV_8UC1);
            history = cv::Mat::zeros(frame.size(), CV_32FC1);
            index = 0;
            stored = 0;
        }
        cv::cvtColor(frame, ring[index], cv::COLOR_BGR2GRAY);
        const int oldest = (index + 1) % 4;
        const bool warmingUp = stored < 3;
        if (warmingUp) {
            ++stored;
            silhouette = cv::Mat::zeros(frame.size(), CV_8UC1);
        } else {
            cv::absdiff(ring[index], ring[oldest], silhouette);
            cv::threshold(silhouette, silhouette, threshold, 1.0, cv::THRESH_BINARY);
            cv::motempl::updateMotionHistory(silhouette, history, now, 1.0);
        }
        index = oldest;

        history.convertTo(grey, CV_8U, 255.0, (1.0 - now) * 255.0);
        int red = 0, green = 0, blue = 0;
        if (drawing.historyColor.isValid())
            drawing.historyColor.getRgb(&red, &green, &blue);
        cv::Mat planes[3];
        grey.convertTo(planes[0], CV_8U, blue / 255.0, 0);
        grey.convertTo(planes[1], CV_8U, green / 255.0, 0);
        grey.convertTo(planes[2], CV_8U, red / 255.0, 0);
        cv::merge(planes, 3, view);
        markers.clear();
        if (warmingUp) {
            changedPixels = 0.0;
            return false;
        }

        cv::motempl::calcMotionGradient(history, mask, orientation, 0.5, 0.05, 3);
        std::vector<cv::Rect> segments;
        cv::motempl::segmentMotion(history, segmentImage, segments, now, 0.5);

        bool due = false;
        for (int k = -1; k < static_cast<int>(segments.size()); ++k) {
            const cv::Rect rect = k < 0 ? cv::Rect(cv::Point(), frame.size()) : segments[k];
            if (k >= 0 && rect.width + rect.height < 100)
                continue;
            const double changed = cv::norm(silhouette(rect), cv::NORM_L1);
            if (k < 0)
                changedPixels = changed;
            if (rect.area() * 0.05 > changed)
                continue;
            if (!drawing.disableDisplay
                && (k < 0 ? drawing.showGlobalMarker : drawing.showComponentMarkers)) {
                const double angle = cv::motempl::calcGlobalOrientation(
                    orientation(rect), mask(rect), history(rect), now, 1.0);
                markers.push_back({ rect, angle });
                const cv::Scalar colour = k < 0 ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 255);
                const double scale = frame.rows * (k < 0 ? 100.0 : 30.0) / 300.0;
                const cv::Point centre(rect.x + rect.width / 2, rect.y + rect.height / 2);
                cv::circle(view, centre, static_cast<int>(std::nearbyint(1.2 * scale)), colour, 3,
                    cv::LINE_AA);
                const double theta = (360.0 - angle) * CV_PI / 180.0;
                const cv::Point end(
                    static_cast<int>(std::nearbyint(centre.x + scale * std::cos(theta))),
                    static_cast<int>(std::nearbyint(centre.y - scale * std::sin(theta))));
                cv::line(view, centre, end, colour, 3, cv::LINE_AA);
            }
            if (k < 0 && now > delay + lastMotion) {
                due = true;
                lastMotion = now;
            }
        }
        return due;
    }

    const cv::Mat& motionHistory() const { return history; }

    std::vector<MotionDetector::Marker> markers;
    double changedPixels = 0.0;

private:
    cv::Mat ring[4];
    int index = 0;
    int stored = 0;
    cv::Mat history;
    cv::Mat silhouette;
    cv::Mat grey;
    cv::Mat mask;
    cv::Mat orientation;
    cv::Mat segmentImage;
    double lastMotion = 0.0;
};

/**
 * Frames of blocks and discs that appear, move and vanish, many of them cut by the
 * picture's edges; the same seed gives the same frames.
 */
class SyntheticScene
{
public:
    SyntheticScene(cv::Size size, unsigned seed)
        : size(size)
        , rng(seed)
    { }

    cv::Mat next()
    {
        cv::Mat frame(size, CV_8UC3, cv::Scalar::all(40));
        if (rng.uniform(0, 4) == 0 || shapes.empty())
            shapes.push_back(newShape());
        if (rng.uniform(0, 3) == 0)
            shapes.erase(shapes.begin() + rng.uniform(0, static_cast<int>(shapes.size())));
        for (Shape& shape : shapes) {
            shape.at += shape.velocity;
            if (shape.disc)
                cv::circle(frame, shape.at, shape.extent.width, shape.colour, cv::FILLED);
            else
                cv::rectangle(frame, cv::Rect(shape.at, shape.extent), shape.colour, cv::FILLED);
        }
        return frame;
    }

private:
    struct Shape
    {
        cv::Point at;
        cv::Point velocity;
        cv::Size extent;
        cv::Scalar colour;
        bool disc;
    };

    Shape newShape()
    {
        Shape shape;
        shape.extent = cv::Size(rng.uniform(1, std::max(2, size.width / 5)),
            rng.uniform(1, std::max(2, size.height / 5)));
        // Half of them start on an edge or across it.
        shape.at = cv::Point(rng.uniform(-shape.extent.width, size.width),
            rng.uniform(-shape.extent.height, size.height));
        switch (rng.uniform(0, 8)) {
        case 0:
            shape.at.x = -shape.extent.width / 2;
            break;
        case 1:
            shape.at.x = size.width - shape.extent.width / 2;
            break;
        case 2:
            shape.at.y = -shape.extent.height / 2;
            break;
        case 3:
            shape.at.y = size.height - shape.extent.height / 2;
            break;
        default:
            break;
        }
        shape.velocity = cv::Point(rng.uniform(-4, 5), rng.uniform(-4, 5));
        shape.colour = cv::Scalar(rng.uniform(0, 256), rng.uniform(0, 256), rng.uniform(0, 256));
        shape.disc = rng.uniform(0, 2) == 0;
        return shape;
    }

    cv::Size size;
    cv::RNG rng;
    std::vector<Shape> shapes;
};

/**
 * A still room seen by a camera: smooth shading and texture between grey levels 40 and
 * 200, each frame with a little sensor noise of its own; the light can change and a
 * person (a dark, textured figure a sixteenth of the picture, or half of it close to
 * the camera) can walk across.
 */
class Room
{
public:
    explicit Room(cv::Size size = cv::Size(320, 240), double noise = 2.0, unsigned seed = 3u)
        : size(size)
        , noise(noise)
        , rng(seed)
    {
        cv::Mat coarse(6, 8, CV_8UC1);
        rng.fill(coarse, cv::RNG::UNIFORM, 40, 200);
        cv::resize(coarse, scene, size, 0, 0, cv::INTER_CUBIC);
        cv::Mat fine(size.height / 8, size.width / 8, CV_8UC1);
        rng.fill(fine, cv::RNG::UNIFORM, -20, 20);
        cv::Mat texture;
        cv::resize(fine, texture, size, 0, 0, cv::INTER_NEAREST);
        cv::add(scene, texture, scene, cv::noArray(), CV_8U);
    }

    /** The room in light @p gain x level + @p offset, with a person whose left edge is @p at. */
    cv::Mat frame(double gain = 1.0, double offset = 0.0, int at = -1, bool close = false)
    {
        cv::Mat grey = scene.clone();
        if (at >= 0) {
            // A figure in stripes of its own, not a shade of the room behind it.
            const cv::Size figure = close ? cv::Size(size.width / 2, size.height)
                                          : cv::Size(size.width / 8, size.height / 2);
            const cv::Rect where = cv::Rect(cv::Point(at, size.height - figure.height), figure)
                & cv::Rect(cv::Point(), size);
            for (int y = where.y; y < where.y + where.height; ++y)
                grey.row(y).colRange(where.x, where.x + where.width).setTo((y / 6) % 2 ? 15 : 90);
        }
        grey.convertTo(grey, CV_8U, gain, offset);
        cv::Mat noisy;
        if (noise > 0) {
            cv::Mat speckle(size, CV_16SC1);
            rng.fill(speckle, cv::RNG::NORMAL, 0, noise);
            cv::add(grey, speckle, noisy, cv::noArray(), CV_8U);
        } else {
            noisy = grey;
        }
        cv::Mat bgr;
        cv::cvtColor(noisy, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }

private:
    cv::Size size;
    double noise;
    cv::RNG rng;
    cv::Mat scene;
};

/** A detector that has seen three black frames, so the next call compares with black. */
struct Primed
{
    MotionDetector detector;
    cv::Mat view;
    MotionDetector::Drawing drawing;
    double time = 10.0;

    Primed(int width, int height, int threshold = 20)
    {
        for (int i = 0; i < 3; ++i)
            step(uniform(width, height, 0), threshold);
    }
    bool step(const cv::Mat& frame, int threshold = 20, int delay = 0)
    {
        time += 0.1;
        return detector.detect(frame, view, threshold, time, delay, drawing);
    }
};

} // namespace

Q_DECLARE_METATYPE(cv::Mat)

class TestMotionDetector : public QObject
{
    Q_OBJECT

private slots:
    void threshold_data();
    void threshold();
    void wholePictureShare_data();
    void wholePictureShare();
    void minimumArea_data();
    void minimumArea();
    void mask_data();
    void mask();
    void maskDarkensView();
    void maskFollowsFrameSize();
    void componentSize_data();
    void componentSize();
    void markerGeometry_data();
    void markerGeometry();
    void disableDisplayDrawsNoMarkersButSignals();
    void historyColour_data();
    void historyColour();
    void frameSizeChangeStartsOver();
    void warmUp();
    void interval_data();
    void interval();
    void realFootage();
    void sameAsWholePicture_data();
    void sameAsWholePicture();
    void sameDecisionWithoutView_data();
    void sameDecisionWithoutView();
    void lightChanges_data();
    void lightChanges();
    void shadowSweepingAcross_data();
    void shadowSweepingAcross();
    void framesInARow_data();
    void framesInARow();
    void noiseFloor_data();
    void noiseFloor();
    void whereItMoved_data();
    void whereItMoved();
};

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

    Primed primed(160, 120, threshold);
    QCOMPARE(primed.step(uniform(160, 120, grey), threshold), signalled);
}

void TestMotionDetector::wholePictureShare_data()
{
    QTest::addColumn<int>("changedPixels");
    QTest::addColumn<bool>("signalled");

    QTest::newRow("15360 of 640x480 (5%)") << 15360 << true;
    QTest::newRow("15359 of 640x480") << 15359 << false;
}

void TestMotionDetector::wholePictureShare()
{
    QFETCH(int, changedPixels);
    QFETCH(bool, signalled);

    cv::Mat frame = uniform(640, 480, 0);
    cv::Mat flat = frame.reshape(3, 1);
    flat.colRange(0, changedPixels).setTo(cv::Scalar::all(200));

    Primed primed(640, 480);
    QCOMPARE(primed.step(frame), signalled);
    QCOMPARE(primed.detector.lastChangedPixels(), double(changedPixels));
}

void TestMotionDetector::minimumArea_data()
{
    // A white block on black moves from one place to another of the 200x100 picture
    // (20000 pixels); what changes is both places.
    QTest::addColumn<QRect>("from");
    QTest::addColumn<QRect>("to");
    QTest::addColumn<double>("percent"); // negative: left at its default
    QTest::addColumn<int>("changed");
    QTest::addColumn<bool>("moved");

    const QRect block(0, 0, 20, 25);
    const QRect moved = block.translated(100, 0);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("default: 1000 of 20000 is 5%") << block << moved << -1.0 << 1000 << true;
    QTest::newRow("4.99%, just below the change") << block << moved << 4.99 << 1000 << true;
    QTest::newRow("5.01%, just above the change") << block << moved << 5.01 << 1000 << false;
    QTest::newRow("NaN leaves the default") << block << moved << nan << 1000 << true;
    QTest::newRow("0.1%: 20 pixels are enough")
        << QRect(0, 0, 1, 10) << QRect(100, 0, 1, 10) << 0.1 << 20 << true;
    QTest::newRow("0.1%: 18 pixels are not")
        << QRect(0, 0, 1, 9) << QRect(100, 0, 1, 9) << 0.1 << 18 << false;
    QTest::newRow("0 counts as 0.1%")
        << QRect(0, 0, 1, 9) << QRect(100, 0, 1, 9) << 0.0 << 18 << false;
    QTest::newRow("100%: the whole picture")
        << QRect() << QRect(0, 0, 200, 100) << 100.0 << 20000 << true;
    QTest::newRow("100%: all but one column")
        << QRect() << QRect(0, 0, 199, 100) << 100.0 << 19900 << false;
    QTest::newRow("99.4%: all but one column")
        << QRect() << QRect(0, 0, 199, 100) << 99.4 << 19900 << true;
    QTest::newRow("150 counts as 100%")
        << QRect() << QRect(0, 0, 200, 100) << 150.0 << 20000 << true;
}

void TestMotionDetector::minimumArea()
{
    QFETCH(QRect, from);
    QFETCH(QRect, to);
    QFETCH(double, percent);
    QFETCH(int, changed);
    QFETCH(bool, moved);

    auto frameWith = [](const QRect& block) {
        return withBlock(200, 100, cv::Rect(block.x(), block.y(), block.width(), block.height()));
    };
    Primed primed(200, 100);
    if (percent >= 0 || std::isnan(percent))
        primed.detector.setMinMotionAreaPercent(percent);
    // Three frames with the block in its first place, then the block somewhere else.
    for (int i = 0; i < 3; ++i)
        primed.step(frameWith(from));
    QCOMPARE(primed.step(frameWith(to)), moved);
    QCOMPARE(primed.detector.lastChangedPixels(), double(changed));
}

/** A mask of @p width x @p height whose left part (up to @p split columns) is @p left. */
cv::Mat halves(int width, int height, int split, int left, int right)
{
    cv::Mat mask(height, width, CV_8UC1, cv::Scalar(right));
    mask.colRange(0, split).setTo(cv::Scalar(left));
    return mask;
}

void TestMotionDetector::mask_data()
{
    // On a 200x100 picture a white block appears on black.
    QTest::addColumn<cv::Mat>("mask");
    QTest::addColumn<QRect>("block");
    QTest::addColumn<int>("changed");
    QTest::addColumn<bool>("moved");

    const QRect left(10, 10, 40, 20);
    QTest::newRow("no mask: 800 of 20000 is 4%") << cv::Mat() << left << 800 << false;
    QTest::newRow("all-black mask: the whole picture changes, nothing counts")
        << cv::Mat(1, 1, CV_8UC1, cv::Scalar(0)) << QRect(0, 0, 200, 100) << 0 << false;
    QTest::newRow("the half with the motion hidden")
        << halves(2, 1, 1, 0, 255) << QRect(0, 0, 100, 100) << 0 << false;
    QTest::newRow("the other half hidden: 800 of 10000 is 8%")
        << halves(2, 1, 1, 255, 0) << left << 800 << true;
    QTest::newRow("the other half hidden: 500 of 10000 is 5%")
        << halves(2, 1, 1, 255, 0) << QRect(10, 10, 25, 20) << 500 << true;
    QTest::newRow("the other half hidden: 480 of 10000 is under 5%")
        << halves(2, 1, 1, 255, 0) << QRect(10, 10, 24, 20) << 480 << false;
    QTest::newRow("larger mask scaled down, any non-zero value counts")
        << halves(400, 200, 200, 1, 0) << left << 800 << true;
    QTest::newRow("block across the border: only its unmasked part changes")
        << halves(20, 10, 10, 0, 7) << QRect(60, 10, 80, 10) << 400 << false;
}

void TestMotionDetector::mask()
{
    QFETCH(cv::Mat, mask);
    QFETCH(QRect, block);
    QFETCH(int, changed);
    QFETCH(bool, moved);

    Primed primed(200, 100);
    primed.detector.setMask(mask);
    const cv::Rect rect(block.x(), block.y(), block.width(), block.height());
    QCOMPARE(primed.step(withBlock(200, 100, rect)), moved);
    QCOMPARE(primed.detector.lastChangedPixels(), double(changed));
    // A negative threshold makes every counted pixel change.
    QCOMPARE(primed.step(uniform(200, 100, 0), -1), cv::countNonZero(mask) > 0 || mask.empty());
}

void TestMotionDetector::maskDarkensView()
{
    // Motion on the left; the right half is hidden from one of two detectors.
    Primed plain(200, 100);
    Primed masked(200, 100);
    for (Primed* primed : { &plain, &masked }) {
        primed->drawing.showGlobalMarker = true;
        primed->drawing.historyColor = QColor(Qt::blue);
    }
    masked.detector.setMask(halves(2, 1, 1, 255, 0));
    const cv::Mat frame = withBlock(200, 100, cv::Rect(20, 20, 60, 60));
    QVERIFY(plain.step(frame));
    QVERIFY(masked.step(frame));

    // The left half is the same; the right half, crossed by the marker, is half as bright.
    QVERIFY(identical(masked.view.colRange(0, 100), plain.view.colRange(0, 100)));
    cv::Mat expected = plain.view.colRange(100, 200).clone();
    for (int y = 0; y < expected.rows; ++y) {
        for (int x = 0; x < expected.cols * 3; ++x)
            expected.ptr<uchar>(y)[x] = static_cast<uchar>(expected.ptr<uchar>(y)[x] >> 1);
    }
    QVERIFY(nonBlackPixels(plain.view.colRange(100, 200)) > 100);
    QVERIFY(identical(masked.view.colRange(100, 200), expected));

    // Without the mask the views are the same again, marker and all.
    masked.detector.setMask(cv::Mat());
    const cv::Mat next = withBlock(200, 100, cv::Rect(30, 30, 60, 60));
    QVERIFY(plain.step(next));
    QVERIFY(masked.step(next));
    QVERIFY(nonBlackPixels(plain.view.colRange(100, 200)) > 100);
    QVERIFY(identical(masked.view, plain.view));
}

void TestMotionDetector::maskFollowsFrameSize()
{
    MotionDetector detector;
    cv::Mat view;
    const MotionDetector::Drawing drawing;
    double time = 5.0;
    detector.setMask(halves(2, 1, 1, 0, 255));
    for (const cv::Size& size : { cv::Size(200, 100), cv::Size(90, 60) }) {
        for (int i = 0; i < 3; ++i)
            detector.detect(uniform(size.width, size.height, 0), view, 20, time += 0.1, 0, drawing);
        // The left half is hidden at every size, the right half counts.
        const cv::Rect leftHalf(0, 0, size.width / 2, size.height);
        const cv::Rect rightHalf(size.width / 2, 0, size.width - size.width / 2, size.height);
        QVERIFY(!detector.detect(
            withBlock(size.width, size.height, leftHalf), view, 20, time += 0.1, 0, drawing));
        QVERIFY(detector.detect(
            withBlock(size.width, size.height, rightHalf), view, 20, time += 0.1, 0, drawing));
        QCOMPARE(detector.lastChangedPixels(), double(rightHalf.area()));
    }
}

void TestMotionDetector::componentSize_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("marked");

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
    const cv::Rect block = whole ? cv::Rect(0, 0, 640, 480) : cv::Rect(100, 100, 100, 100);
    primed.drawing.showGlobalMarker = whole;
    primed.drawing.showComponentMarkers = !whole;
    primed.step(withBlock(640, 480, block));

    const cv::Point centre(block.x + block.width / 2, block.y + block.height / 2);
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

void TestMotionDetector::frameSizeChangeStartsOver()
{
    MotionDetector detector;
    cv::Mat view;
    const MotionDetector::Drawing drawing;
    double time = 5.0;
    const cv::Mat grey = uniform(160, 120, 100);
    for (int i = 0; i < 6; ++i)
        detector.detect(grey, view, 20, time += 0.1, 0, drawing);
    // Same picture three steps apart: nothing moves.
    QVERIFY(!detector.detect(grey, view, 20, time += 0.1, 0, drawing));

    // At another size the ring fills again before anything is compared ...
    const cv::Mat larger = uniform(200, 100, 100);
    for (int i = 0; i < 3; ++i) {
        QVERIFY(!detector.detect(larger, view, 20, time += 0.1, 0, drawing));
        QCOMPARE(detector.lastChangedPixels(), 0.0);
    }
    QCOMPARE(view.cols, 200);
    QCOMPARE(view.rows, 100);
    // ... and then compares with the first frame of the new size.
    QVERIFY(detector.detect(uniform(200, 100, 160), view, 20, time += 0.1, 0, drawing));
    QCOMPARE(detector.lastChangedPixels(), 200.0 * 100.0);
}

void TestMotionDetector::warmUp()
{
    MotionDetector detector;
    cv::Mat view;
    MotionDetector::Drawing drawing;
    drawing.showGlobalMarker = true;
    drawing.historyColor = QColor(Qt::blue);
    double time = 5.0;
    // A run that ends with history all over the picture.
    for (int grey : { 0, 0, 0, 255, 0, 255 })
        detector.detect(uniform(160, 120, grey), view, 20, time += 0.1, 0, drawing);
    QVERIFY(nonBlackPixels(view) > 0);

    detector.reset();
    // Nothing to compare with yet: no motion, no markers, no history from the last run.
    for (int grey : { 50, 200, 200 }) {
        QVERIFY(!detector.detect(uniform(160, 120, grey), view, 20, time += 0.1, 0, drawing));
        QCOMPARE(detector.lastChangedPixels(), 0.0);
        QVERIFY(detector.lastMarkers().empty());
        QCOMPARE(nonBlackPixels(view), 0);
    }
    // From the fourth frame on each is compared with the one three calls older: 50 with 50,
    // 200 with 200, then 50 with 200.
    QVERIFY(!detector.detect(uniform(160, 120, 50), view, 20, time += 0.1, 0, drawing));
    QVERIFY(!detector.detect(uniform(160, 120, 200), view, 20, time += 0.1, 0, drawing));
    QVERIFY(detector.detect(uniform(160, 120, 50), view, 20, time += 0.1, 0, drawing));
    QCOMPARE(detector.lastChangedPixels(), 160.0 * 120.0);
    QCOMPARE(detector.lastMarkers().size(), size_t(1));

    // Within the second since the last run, two corners change: only they have history.
    detector.reset();
    for (int i = 0; i < 3; ++i)
        detector.detect(uniform(160, 120, 0), view, 20, time += 0.1, 0, drawing);
    cv::Mat corners = uniform(160, 120, 0);
    corners(cv::Rect(0, 0, 20, 20)).setTo(cv::Scalar::all(255));
    corners(cv::Rect(140, 100, 20, 20)).setTo(cv::Scalar::all(255));
    detector.detect(corners, view, 20, time += 0.1, 0, drawing);
    QCOMPARE(nonBlackPixels(view), 2 * 20 * 20);
}

void TestMotionDetector::interval_data()
{
    QTest::addColumn<int>("delay");
    QTest::addColumn<QVector<double>>("times");
    QTest::addColumn<QVector<bool>>("expected");

    QTest::newRow("delay 1: strictly more than a second apart")
        << 1 << QVector<double> { 0.5, 1.0, 1.01, 1.5, 2.01, 2.02 }
        << QVector<bool> { false, false, true, false, false, true };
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
    // A negative threshold makes every pixel count on every call once three frames are stored.
    const cv::Mat frame = uniform(64, 48, 0);
    for (int i = 0; i < 3; ++i)
        QVERIFY(!detector.detect(frame, view, -1, times.first(), delay, drawing));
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
    capture.set(cv::CAP_PROP_POS_FRAMES, first);
    QVector<int> motionFrames;
    int index = first;
    for (; index < 620 && capture.read(frame); ++index) {
        if (detector.detect(frame, view, 10, index / fps, 1, drawing))
            motionFrames.append(index);
        if (index == 560)
            still = frame.clone();
    }
    QCOMPARE(index, 620);
    // Motion, none while the first three frames are only stored ...
    QVERIFY2(motionFrames.size() >= 4, qPrintable(QString::number(motionFrames.size())));
    QVERIFY(motionFrames.first() >= first + 3);
    QVERIFY(motionFrames.last() > first + 60);
    // ... and never twice within one second of footage.
    for (int i = 1; i < motionFrames.size(); ++i)
        QVERIFY(motionFrames.at(i) - motionFrames.at(i - 1) > fps);

    // One frame shown again and again, from the very first call: nothing moves.
    MotionDetector fresh;
    for (int step = 0; step < 10; ++step) {
        QVERIFY(!fresh.detect(still, view, 30, 1.0 + step * 0.5, 0, drawing));
        QCOMPARE(fresh.lastChangedPixels(), 0.0);
        QCOMPARE(nonBlackPixels(view), 0);
    }
}

void TestMotionDetector::sameAsWholePicture_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<bool>("ignoreLight");

    // Width 0: vtest.avi at its own size.
    QTest::newRow("vtest.avi, 300 frames") << 0 << 0 << QColor(Qt::blue) << false;
    QTest::newRow("shapes on 640x480") << 640 << 480 << QColor(255, 128, 0) << false;
    QTest::newRow("shapes on 161x97, odd width") << 161 << 97 << QColor(Qt::blue) << false;
    QTest::newRow("shapes on 330x200, the last tiles cut by both edges")
        << 330 << 200 << QColor(Qt::green) << false;
    QTest::newRow("shapes on 65x33, one column past the region step")
        << 65 << 33 << QColor(10, 200, 90) << false;
    QTest::newRow("shapes on 63x41, narrower than the region step")
        << 63 << 41 << QColor(Qt::blue) << false;
    QTest::newRow("shapes on 130x2, two rows") << 130 << 2 << QColor(Qt::white) << false;
    // Where the light stays as it is, ignoring its changes changes nothing.
    QTest::newRow("vtest.avi, light changes ignored") << 0 << 0 << QColor(Qt::blue) << true;
    QTest::newRow("shapes on 640x480, light changes ignored")
        << 640 << 480 << QColor(255, 128, 0) << true;
    QTest::newRow("shapes on 330x200, light changes ignored")
        << 330 << 200 << QColor(Qt::green) << true;
}

void TestMotionDetector::sameAsWholePicture()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QColor, colour);
    QFETCH(bool, ignoreLight);

    cv::VideoCapture capture;
    double fps = 10.0;
    int frames = 160;
    if (width == 0) {
        capture.open(footage.toStdString(), cv::CAP_FFMPEG);
        if (!capture.isOpened())
            QSKIP("vtest.avi from opencv-doc is not installed");
        if (capture.get(cv::CAP_PROP_FPS) > 0)
            fps = capture.get(cv::CAP_PROP_FPS);
        frames = 300;
        // People cross the hall here, some of them close to the camera.
        capture.set(cv::CAP_PROP_POS_FRAMES, 300);
    }
    SyntheticScene scene(cv::Size(width, height), 7u);

    MotionDetector detector;
    detector.setIgnoreLightChanges(ignoreLight);
    WholePictureReference reference;
    MotionDetector::Drawing drawing;
    drawing.showGlobalMarker = true;
    drawing.showComponentMarkers = true;
    drawing.historyColor = colour;
    cv::Mat frame;
    cv::Mat view;
    cv::Mat expectedView;
    int motions = 0;
    int markers = 0;
    int partial = 0;
    for (int i = 0; i < frames; ++i) {
        if (width == 0)
            QVERIFY(capture.read(frame));
        else
            frame = scene.next();
        // From time zero, where new history is zero too, through times below and above one
        // second, where an empty history renders grey or black.
        const double now = i / fps;
        const bool expected = reference.step(frame, expectedView, 30, now, 0, drawing);
        const bool moved = detector.detect(frame, view, 30, now, 0, drawing);
        const QByteArray where = "frame " + QByteArray::number(i);
        QVERIFY2(moved == expected, where);
        QVERIFY2(detector.lastChangedPixels() == reference.changedPixels, where);
        QVERIFY2(identical(view, expectedView), where);
        QVERIFY2(detector.lastMarkers() == reference.markers,
            qPrintable(where + ": " + describe(detector.lastMarkers()).toUtf8() + " instead of "
                + describe(reference.markers).toUtf8()));
        motions += expected;
        markers += static_cast<int>(reference.markers.size());
        cv::Mat moving = reference.motionHistory() != 0;
        const cv::Rect bounds = cv::boundingRect(moving);
        partial += !bounds.empty() && bounds.area() < frame.rows * frame.cols * 9 / 10;
    }
    // The comparison saw motion, markers, and histories covering part of the picture.
    QVERIFY2(motions >= 5, qPrintable(QString::number(motions)));
    QVERIFY2(markers >= frames / 8, qPrintable(QString::number(markers)));
    QVERIFY2(partial >= frames / 10, qPrintable(QString::number(partial)));
}

void TestMotionDetector::sameDecisionWithoutView_data()
{
    QTest::addColumn<int>("width"); // 0: vtest.avi at its own size
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("viewEvery"); // 0: never a view
    QTest::addColumn<bool>("greyFrames");
    QTest::addColumn<cv::Mat>("mask");
    QTest::addColumn<int>("threshold");

    const cv::Mat none;
    QTest::newRow("vtest.avi, grey frames, never a view") << 0 << 0 << 0 << true << none << 30;
    QTest::newRow("vtest.avi, BGR frames, a view every third frame")
        << 0 << 0 << 3 << false << none << 30;
    QTest::newRow("shapes on 640x480, grey frames, a view every other frame, mask")
        << 640 << 480 << 2 << true << halves(4, 3, 1, 0, 255) << 30;
    QTest::newRow("shapes on 161x97, odd width, never a view, mask")
        << 161 << 97 << 0 << false << halves(2, 2, 1, 255, 0) << 30;
    QTest::newRow("shapes on 63x41, narrower than a region step, grey frames")
        << 63 << 41 << 0 << true << none << 10;
    QTest::newRow("shapes on 130x2, negative threshold") << 130 << 2 << 0 << true << none << -1;
    QTest::newRow("shapes on 130x2, threshold 255") << 130 << 2 << 0 << false << none << 255;
}

void TestMotionDetector::sameDecisionWithoutView()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, viewEvery);
    QFETCH(bool, greyFrames);
    QFETCH(cv::Mat, mask);
    QFETCH(int, threshold);

    cv::VideoCapture capture;
    int frames = 160;
    if (width == 0) {
        capture.open(footage.toStdString(), cv::CAP_FFMPEG);
        if (!capture.isOpened())
            QSKIP("vtest.avi from opencv-doc is not installed");
        frames = 300;
        capture.set(cv::CAP_PROP_POS_FRAMES, 300);
    }
    SyntheticScene scene(cv::Size(width, height), 11u);

    // The detector with a view every frame is the one compared with OpenCV's calls above.
    MotionDetector withView;
    MotionDetector tested;
    withView.setMask(mask);
    tested.setMask(mask);
    MotionDetector::Drawing drawing;
    drawing.showGlobalMarker = true;
    drawing.showComponentMarkers = true;
    drawing.historyColor = QColor(Qt::blue);
    cv::Mat frame;
    cv::Mat grey;
    cv::Mat expectedView;
    cv::Mat view;
    int motions = 0;
    int views = 0;
    for (int i = 0; i < frames; ++i) {
        if (width == 0)
            QVERIFY(capture.read(frame));
        else
            frame = scene.next();
        const double now = i / 10.0;
        const bool expected = withView.detect(frame, expectedView, threshold, now, 0, drawing);
        const cv::Mat* input = &frame;
        if (greyFrames) {
            cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
            input = &grey;
        }
        const bool showing = viewEvery > 0 && i % viewEvery == 0;
        const bool moved = showing ? tested.detect(*input, view, threshold, now, 0, drawing)
                                   : tested.detect(*input, threshold, now, 0);
        const QByteArray where = "frame " + QByteArray::number(i);
        QVERIFY2(moved == expected, where);
        QVERIFY2(tested.lastChangedPixels() == withView.lastChangedPixels(), where);
        if (showing) {
            // The history kept up while nothing was drawn.
            QVERIFY2(identical(view, expectedView), where);
            QVERIFY2(tested.lastMarkers() == withView.lastMarkers(), where);
            ++views;
        } else {
            QVERIFY2(tested.lastMarkers().empty(), where);
        }
        motions += expected;
    }
    // Above the largest difference nothing can move; otherwise the comparison saw motion.
    QVERIFY2(threshold >= 255 ? motions == 0 : motions >= 3, qPrintable(QString::number(motions)));
    QCOMPARE(views > 0, viewEvery > 0);
}

void TestMotionDetector::lightChanges_data()
{
    // A room lit as it is for ten frames, then in another light for twenty, then as
    // before; a person walks across from frame @p walkFrom, 12 pixels a frame.
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("offset");
    QTest::addColumn<bool>("ignoreLight");
    QTest::addColumn<int>("walkFrom"); // -1: nobody
    QTest::addColumn<bool>("close");
    QTest::addColumn<bool>("motion");

    QTest::newRow("a light switched on, +30 levels") << 1.0 << 30.0 << true << -1 << false << false;
    QTest::newRow("a light switched off, 60% of the light")
        << 0.6 << 0.0 << true << -1 << false << false;
    QTest::newRow("exposure: more contrast, less brightness")
        << 1.5 << -40.0 << true << -1 << false << false;
    QTest::newRow("clipped: +120 levels, the bright parts white")
        << 1.0 << 120.0 << true << -1 << false << false;
    QTest::newRow("the light switched on counts with the rule off")
        << 1.0 << 30.0 << false << -1 << false << true;
    QTest::newRow("a person walking in as the light goes on")
        << 1.0 << 30.0 << true << 6 << false << true;
    QTest::newRow("a person walking in as the light goes off")
        << 0.6 << 0.0 << true << 6 << false << true;
    QTest::newRow("a person close to the camera, half the picture, steady light")
        << 1.0 << 0.0 << true << 6 << true << true;
}

void TestMotionDetector::lightChanges()
{
    QFETCH(double, gain);
    QFETCH(double, offset);
    QFETCH(bool, ignoreLight);
    QFETCH(int, walkFrom);
    QFETCH(bool, close);
    QFETCH(bool, motion);

    Room room;
    MotionDetector detector;
    detector.setIgnoreLightChanges(ignoreLight);
    MotionDetector::Drawing drawing;
    drawing.historyColor = QColor(Qt::white);
    cv::Mat view;
    QList<int> motionFrames;
    QList<int> relit;
    int mostHistory = 0;
    for (int i = 0; i < 40; ++i) {
        const bool lit = i >= 10 && i < 30;
        const int at = walkFrom >= 0 && i >= walkFrom ? (i - walkFrom) * 12 : -1;
        const cv::Mat frame
            = room.frame(lit ? gain : 1.0, lit ? offset : 0.0, at < 320 ? at : -1, close);
        // From ten seconds on, where history older than a second is black.
        if (detector.detect(frame, view, 30, 10.0 + i * 0.1, 0, drawing))
            motionFrames << i;
        if (detector.lastLightChange())
            relit << i;
        if (walkFrom < 0)
            mostHistory = std::max(mostHistory, nonBlackPixels(view));
    }
    QCOMPARE(!motionFrames.isEmpty(), motion);
    if (!ignoreLight) {
        QVERIFY(relit.isEmpty());
        return;
    }
    if (walkFrom < 0) {
        // Learnt at once: only the three frames that look back across a switch are
        // compared in the new light, and the motion picture stays dark.
        QVERIFY(relit.contains(10) && relit.contains(30));
        for (int i : qAsConst(relit))
            QVERIFY2((i >= 10 && i <= 12) || (i >= 30 && i <= 32), qPrintable(QString::number(i)));
        QVERIFY2(mostHistory < 320 * 240 / 100, qPrintable(QString::number(mostHistory)));
    } else if (!close) {
        // The person is seen on the very frames the light changes.
        QVERIFY2(motionFrames.contains(10) && motionFrames.contains(30),
            qPrintable(QString::number(motionFrames.size())));
        QVERIFY(relit.contains(10));
    }
}

void TestMotionDetector::shadowSweepingAcross_data()
{
    QTest::addColumn<bool>("walker");
    QTest::newRow("the shadow alone") << false;
    QTest::newRow("someone walking in through the shadow") << true;
}

void TestMotionDetector::shadowSweepingAcross()
{
    QFETCH(bool, walker);

    // A band 480 pixels wide, 45% darker in its middle with 120-pixel soft edges, sweeps
    // across a 768x576 room at 9 pixels a frame, as a cloud's shadow does; at a least
    // moving share of 1%, its edges alone change enough. Someone walks in at frame 60.
    const cv::Size size(768, 576);
    Room room(size);
    std::vector<cv::Mat> frames;
    for (int i = 0; i < 100; ++i) {
        cv::Mat frame = room.frame(1.0, 0.0, walker && i >= 60 ? (i - 60) * 16 : -1);
        const int left = -480 + i * 9;
        for (int x = std::max(0, left); x < std::min(frame.cols, left + 480); ++x) {
            const double edge = std::min(1.0, std::min(x - left, left + 479 - x) / 120.0);
            const double light = 1.0 - 0.45 * (0.5 - 0.5 * std::cos(CV_PI * edge));
            cv::Mat column = frame.col(x);
            column.convertTo(column, -1, light, 0.0);
        }
        frames.push_back(frame);
    }
    QList<int> motionFrames[2];
    for (bool ignoreLight : { false, true }) {
        MotionDetector detector;
        detector.setIgnoreLightChanges(ignoreLight);
        detector.setMinMotionAreaPercent(1.0);
        for (int i = 0; i < static_cast<int>(frames.size()); ++i) {
            if (detector.detect(frames[static_cast<size_t>(i)], 30, 10.0 + i * 0.1, 0))
                motionFrames[ignoreLight] << i;
        }
    }
    const QByteArray counts = QByteArray::number(motionFrames[false].size()) + " kept, "
        + QByteArray::number(motionFrames[true].size()) + " ignored";
    // The shadow's edges count again and again when the light is kept; ignoring the light
    // of each part of the picture leaves at most a quarter of them.
    if (!walker) {
        QVERIFY2(motionFrames[false].size() >= 8, counts);
        QVERIFY2(motionFrames[true].size() * 4 <= motionFrames[false].size(), counts);
    }
    // Whoever walks in is seen on every frame, in the shadow or not.
    if (walker) {
        for (int i = 61; i < 100; ++i)
            QVERIFY2(motionFrames[true].contains(i), qPrintable(QString::number(i)));
    }
}

void TestMotionDetector::framesInARow_data()
{
    // A block shows on the frames listed; the ring compares each frame with the one
    // three before, so a block on frames 10 to 19 changes frames 10 to 12 and 20 to 22.
    QTest::addColumn<int>("minFrames");
    QTest::addColumn<QList<int>>("shown");
    QTest::addColumn<QList<int>>("motion");

    QTest::newRow("one frame will do: a one-frame blip")
        << 1 << QList<int> { 10 } << QList<int> { 10, 13 };
    QTest::newRow("two in a row: a one-frame blip is nothing")
        << 2 << QList<int> { 10 } << QList<int>();
    QTest::newRow("two in a row: a block that comes and goes, and the frame after")
        << 2 << QList<int> { 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 }
        << QList<int> { 11, 12, 21, 22 };
    QTest::newRow("three in a row: the third changed frame")
        << 3 << QList<int> { 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 } << QList<int> { 12, 22 };
    QTest::newRow("four in a row: three changed frames are not enough")
        << 4 << QList<int> { 10, 11, 12, 13, 14, 15, 16, 17, 18, 19 } << QList<int>();
    QTest::newRow("values below 1 count as 1") << 0 << QList<int> { 10 } << QList<int> { 10, 13 };
}

void TestMotionDetector::framesInARow()
{
    QFETCH(int, minFrames);
    QFETCH(QList<int>, shown);
    QFETCH(QList<int>, motion);

    MotionDetector detector;
    detector.setMinMotionFrames(minFrames);
    QList<int> motionFrames;
    for (int i = 0; i < 30; ++i) {
        const cv::Mat frame = shown.contains(i) ? withBlock(200, 100, cv::Rect(20, 20, 60, 40))
                                                : uniform(200, 100, 0);
        if (detector.detect(frame, 30, i * 0.1, 0))
            motionFrames << i;
    }
    QCOMPARE(motionFrames, motion);
}

void TestMotionDetector::noiseFloor_data()
{
    QTest::addColumn<double>("noise"); // standard deviation of each frame's noise
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("walker");
    QTest::addColumn<bool>("motion");
    QTest::addColumn<bool>("raised"); // the floor is above the threshold

    QTest::newRow("a dark room with strong noise at threshold 30")
        << 20.0 << 30 << false << false << true;
    QTest::newRow("the same room at threshold 10") << 20.0 << 10 << false << false << true;
    QTest::newRow("someone bright walking through the noise") << 20.0 << 30 << true << true << true;
    QTest::newRow("a quiet camera keeps the threshold") << 1.0 << 30 << false << false << false;
    QTest::newRow("a quiet camera, threshold 10, someone walking")
        << 1.0 << 10 << true << true << false;
}

void TestMotionDetector::noiseFloor()
{
    QFETCH(double, noise);
    QFETCH(int, threshold);
    QFETCH(bool, walker);
    QFETCH(bool, motion);
    QFETCH(bool, raised);

    cv::RNG rng(5u);
    MotionDetector detector;
    QList<int> motionFrames;
    for (int i = 0; i < 60; ++i) {
        cv::Mat grey(240, 320, CV_8UC1, cv::Scalar(40));
        cv::Mat speckle(grey.size(), CV_16SC1);
        rng.fill(speckle, cv::RNG::NORMAL, 0, noise);
        cv::add(grey, speckle, grey, cv::noArray(), CV_8U);
        // Someone in a light coat, a sixteenth of the picture, from frame 30.
        if (walker && i >= 30)
            grey(cv::Rect((i - 30) * 8, 120, 40, 120)).setTo(230);
        cv::Mat frame;
        cv::cvtColor(grey, frame, cv::COLOR_GRAY2BGR);
        if (detector.detect(frame, threshold, i * 0.1, 0))
            motionFrames << i;
        if (i >= 3) {
            QVERIFY(detector.lastPixelThreshold() >= threshold);
            QCOMPARE(detector.lastPixelThreshold() > threshold, raised);
        }
    }
    QCOMPARE(!motionFrames.isEmpty(), motion);
    // Only the walker moves.
    if (motion)
        QVERIFY2(motionFrames.first() >= 30, qPrintable(QString::number(motionFrames.first())));
}

void TestMotionDetector::whereItMoved_data()
{
    // A white block on black moves from one place to another of a 320x240 picture;
    // the change is both places. Specks elsewhere change too.
    QTest::addColumn<QRect>("from");
    QTest::addColumn<QRect>("to");
    QTest::addColumn<int>("specks");
    QTest::addColumn<double>("percent");
    QTest::addColumn<QRect>("box");

    QTest::newRow("a block moving right") << QRect(40, 60, 40, 120) << QRect(100, 60, 40, 120) << 0
                                          << 12.5 << QRect(40, 60, 100, 120);
    QTest::newRow("overlapping places change only where they differ")
        << QRect(40, 60, 40, 120) << QRect(60, 60, 40, 120) << 0 << 6.25 << QRect(40, 60, 60, 120);
    QTest::newRow("specks all over leave the box around the block")
        << QRect(200, 20, 40, 120) << QRect(240, 20, 40, 120) << 40 << 12.5 + 40 * 100.0 / 76800
        << QRect(200, 20, 80, 120);
    QTest::newRow("nothing but specks: the box around them")
        << QRect() << QRect() << 40 << 40 * 100.0 / 76800 << QRect(0, 0, 320, 240);
}

void TestMotionDetector::whereItMoved()
{
    QFETCH(QRect, from);
    QFETCH(QRect, to);
    QFETCH(int, specks);
    QFETCH(double, percent);
    QFETCH(QRect, box);

    auto frameWith = [](const QRect& block) {
        return withBlock(320, 240, cv::Rect(block.x(), block.y(), block.width(), block.height()));
    };
    MotionDetector detector;
    for (int i = 0; i < 3; ++i)
        detector.detect(frameWith(from), 30, i * 0.1, 0);
    QCOMPARE(detector.lastMotionBox(), cv::Rect());
    cv::Mat frame = frameWith(to);
    // One pixel each, spread over the picture from corner to corner.
    for (int i = 0; i < specks; ++i)
        frame.at<cv::Vec3b>(i * 239 / std::max(1, specks - 1), i * 319 / std::max(1, specks - 1))
            = cv::Vec3b(255, 255, 255);
    detector.detect(frame, 30, 0.3, 0);
    QVERIFY(qFuzzyCompare(detector.lastChangedPercent(), percent));
    const cv::Rect got = detector.lastMotionBox();
    QCOMPARE(QRect(got.x, got.y, got.width, got.height), box);
}

QTEST_MAIN(TestMotionDetector)
#include "tst_motiondetector.moc"
