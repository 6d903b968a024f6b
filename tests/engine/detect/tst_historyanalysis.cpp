// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "historyanalysis.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/optflow/motempl.hpp>

namespace {

QString describe(const std::vector<cv::Rect>& rects)
{
    QStringList parts;
    for (const cv::Rect& rect : rects)
        parts << QStringLiteral("%1,%2 %3x%4")
                     .arg(rect.x)
                     .arg(rect.y)
                     .arg(rect.width)
                     .arg(rect.height);
    return parts.join(QLatin1Char(' '));
}

/**
 * A motion history of nested rings, each ring older than the one inside, so the gradient
 * mask has work to do; some blobs hold the newest time (seeds of moving regions), some
 * only older times. @p edge puts the centres anywhere (-1), on one edge (0 left, 1 right,
 * 2 top, 3 bottom) or on each edge in turn (4).
 */
cv::Mat ringedHistory(cv::Size size, int blobs, int edge, int largest, double now, cv::RNG& rng)
{
    cv::Mat history = cv::Mat::zeros(size, CV_32FC1);
    for (int b = 0; b < blobs; ++b) {
        cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        switch (edge == 4 ? b % 4 : edge) {
        case 0:
            centre.x = 0;
            break;
        case 1:
            centre.x = size.width - 1;
            break;
        case 2:
            centre.y = 0;
            break;
        case 3:
            centre.y = size.height - 1;
            break;
        default:
            break;
        }
        const int radius = rng.uniform(0, largest + 1);
        const int rings = rng.uniform(1, 6);
        // Steps below the mask's least and above its largest difference, and in between.
        const double step = rng.uniform(0.01, 0.7);
        const double newest = rng.uniform(0, 2) == 0 ? now : now - rng.uniform(0.0, 0.5);
        for (int r = rings; r >= 1; --r) {
            cv::circle(history, centre, radius * r / rings, cv::Scalar(newest - (r - 1) * step),
                cv::FILLED, cv::LINE_8);
        }
    }
    return history;
}

} // namespace

class TestHistoryAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void historyAnalysis_data();
    void historyAnalysis();
};

void TestHistoryAnalysis::historyAnalysis_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("blobs");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("largest");
    QTest::addColumn<double>("now");
    // The history leaves most of the picture empty, so the region must be smaller.
    QTest::addColumn<bool>("sparse");
    QTest::addColumn<int>("rounds");

    QTest::newRow("640x480, a few blobs") << 640 << 480 << 3 << -1 << 120 << 10.0 << true << 20;
    QTest::newRow("640x480, one blob on the left edge")
        << 640 << 480 << 1 << 0 << 120 << 10.0 << true << 20;
    QTest::newRow("640x480, blobs on every edge")
        << 640 << 480 << 8 << 4 << 120 << 10.0 << false << 20;
    QTest::newRow("161x97, odd width, one blob on the bottom edge")
        << 161 << 97 << 1 << 3 << 24 << 3.7 << true << 20;
    QTest::newRow("161x97, odd width, blobs on every edge")
        << 161 << 97 << 6 << 4 << 24 << 3.7 << false << 20;
    QTest::newRow("161x97, many blobs") << 161 << 97 << 25 << -1 << 24 << 3.7 << false << 20;
    // Rows shorter than a vector run fastAtan2's scalar branch, which differs from the vector
    // one now and then; a region there must still be long enough.
    QTest::newRow("70x33, history in the last few columns only")
        << 70 << 33 << 1 << 1 << 3 << 1.3 << false << 300;
    QTest::newRow("12x9, narrower than a vector") << 12 << 9 << 2 << -1 << 3 << 4.0 << false << 300;
    QTest::newRow("63x41, narrower than the region step")
        << 63 << 41 << 3 << 4 << 10 << 2.0 << false << 20;
    QTest::newRow("257x3, three rows") << 257 << 3 << 4 << 4 << 2 << 5.0 << false << 20;
    QTest::newRow("times around zero, blobs inside")
        << 200 << 150 << 2 << -1 << 30 << 0.2 << true << 20;
    QTest::newRow("times around zero, blobs on every edge")
        << 200 << 150 << 5 << 4 << 40 << 0.2 << false << 20;
    QTest::newRow("empty history") << 320 << 240 << 0 << -1 << 0 << 10.0 << false << 20;
}

void TestHistoryAnalysis::historyAnalysis()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, blobs);
    QFETCH(int, edge);
    QFETCH(int, largest);
    QFETCH(double, now);
    QFETCH(bool, sparse);
    QFETCH(int, rounds);

    const cv::Size size(width, height);
    const cv::Rect picture(cv::Point(), size);
    cv::RNG rng(static_cast<uint64>(width * 1000 + height));
    HistoryAnalysis analysis;
    cv::Mat mask;
    cv::Mat orientation;
    cv::Mat segmentImage;
    int partial = 0;
    for (int round = 0; round < rounds; ++round) {
        const cv::Mat history = ringedHistory(size, blobs, edge, largest, now, rng);
        const QByteArray where = "round " + QByteArray::number(round);
        analysis.analyse(history, now, picture);

        cv::motempl::calcMotionGradient(history, mask, orientation, 0.5, 0.05, 3);
        std::vector<cv::Rect> segments;
        cv::motempl::segmentMotion(history, segmentImage, segments, now, 0.5);

        const cv::Rect region = analysis.region();
        QVERIFY2((region & picture) == region, where);
        // The whole picture's gradient is zero outside the region.
        QCOMPARE(cv::countNonZero(mask), region.empty() ? 0 : cv::countNonZero(mask(region)));
        QVERIFY2(identical(analysis.gradientMask(), mask), where);
        QVERIFY2(identical(analysis.orientation(), orientation), where);
        QVERIFY2(analysis.segments() == segments,
            qPrintable(where + ": " + describe(analysis.segments()).toUtf8() + " instead of "
                + describe(segments).toUtf8()));

        // Directions over the whole picture, each moving region and rectangles cutting the
        // region's edges.
        std::vector<cv::Rect> rects { picture };
        rects.insert(rects.end(), segments.begin(), segments.end());
        for (int r = 0; r < 5; ++r) {
            const cv::Point corner(rng.uniform(0, width), rng.uniform(0, height));
            rects.push_back(cv::Rect(corner,
                cv::Point(rng.uniform(corner.x, width) + 1, rng.uniform(corner.y, height) + 1)));
        }
        for (const cv::Rect& rect : rects) {
            const double expected = cv::motempl::calcGlobalOrientation(
                orientation(rect), mask(rect), history(rect), now, 1.0);
            const double angle = analysis.direction(rect);
            QVERIFY2(angle == expected,
                qPrintable(QStringLiteral("%1, %2,%3 %4x%5: %6 instead of %7")
                               .arg(QString::fromUtf8(where))
                               .arg(rect.x)
                               .arg(rect.y)
                               .arg(rect.width)
                               .arg(rect.height)
                               .arg(angle, 0, 'g', 17)
                               .arg(expected, 0, 'g', 17)));
        }
        partial += !region.empty() && region.area() < picture.area();
    }
    if (sparse)
        QVERIFY2(partial >= 10, qPrintable(QString::number(partial)));
}

QTEST_APPLESS_MAIN(TestHistoryAnalysis)
#include "tst_historyanalysis.moc"
