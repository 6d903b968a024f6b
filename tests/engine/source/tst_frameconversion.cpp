// SPDX-License-Identifier: GPL-2.0-or-later
#include "frameconversion.h"

#include <QtTest>

#include <QFontMetrics>
#include <opencv2/core.hpp>

namespace {

cv::Mat randomFrame(int width, int height)
{
    cv::Mat frame(height, width, CV_8UC3);
    cv::randu(frame, cv::Scalar::all(0), cv::Scalar::all(256));
    return frame;
}

} // namespace

class TestFrameConversion : public QObject
{
    Q_OBJECT

private slots:
    void toQImage_data();
    void toQImage();
    void pictureOutlivesMatrix();
    void unusableMatrixGivesNullPicture();
    void timestampStrip();
    void poolUsesBuffersNobodyHolds();
    void poolNeverWritesIntoHeldPictures();
};

void TestFrameConversion::toQImage_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("fromRegion");
    QTest::addColumn<bool>("flip");

    QTest::newRow("640x480") << 640 << 480 << false << false;
    QTest::newRow("odd width 641x3") << 641 << 3 << false << false;
    QTest::newRow("odd width 5x7") << 5 << 7 << false << false;
    QTest::newRow("width 6, rows not padded to 4 bytes") << 6 << 4 << false << false;
    QTest::newRow("region of a larger frame") << 33 << 9 << true << false;
    QTest::newRow("flipped, odd width") << 7 << 5 << false << true;
}

void TestFrameConversion::toQImage()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, fromRegion);
    QFETCH(bool, flip);

    cv::Mat storage = randomFrame(width + 10, height + 4);
    const cv::Mat frame = fromRegion ? storage(cv::Rect(3, 2, width, height))
                                     : storage(cv::Rect(0, 0, width, height)).clone();
    const QImage image = ::toQImage(frame, flip);

    QCOMPARE(image.format(), QImage::Format_RGB888);
    QCOMPARE(image.size(), QSize(width, height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const cv::Vec3b bgr = frame.at<cv::Vec3b>(y, flip ? width - 1 - x : x);
            const QRgb rgb = image.pixel(x, y);
            if (qRed(rgb) != bgr[2] || qGreen(rgb) != bgr[1] || qBlue(rgb) != bgr[0])
                QFAIL(qPrintable(QStringLiteral("pixel %1,%2 differs").arg(x).arg(y)));
        }
    }
}

void TestFrameConversion::pictureOutlivesMatrix()
{
    cv::Mat frame(4, 5, CV_8UC3, cv::Scalar(10, 20, 30));
    const QImage image = ::toQImage(frame, false);
    frame.setTo(cv::Scalar::all(255));
    frame.release();
    QCOMPARE(image.pixel(4, 3), qRgb(30, 20, 10));
}

void TestFrameConversion::unusableMatrixGivesNullPicture()
{
    QVERIFY(::toQImage(cv::Mat(), false).isNull());
    QVERIFY(::toQImage(cv::Mat(4, 4, CV_8UC1, cv::Scalar(1)), false).isNull());
    QImage null;
    drawTimestamp(null);
    QVERIFY(null.isNull());
}

void TestFrameConversion::timestampStrip()
{
    QImage image(640, 480, QImage::Format_RGB888);
    image.fill(Qt::black);
    drawTimestamp(image);

    const int fontHeight = QFontMetrics(QFont()).height();
    const int bottom = 479;
    const int top = bottom - fontHeight;
    // The text is centred, so the outer columns show only the strip: white at
    // half opacity over black, from fh rows above the bottom row down to the
    // row above it.
    for (int x : { 0, 639 }) {
        for (int y = 0; y < 480; ++y) {
            const int grey = qGray(image.pixel(x, y));
            const bool inStrip = y >= top && y <= bottom - 1;
            if (inStrip ? qAbs(grey - 128) > 2 : grey != 0)
                QFAIL(qPrintable(QStringLiteral("column %1 row %2 grey %3 (strip %4..%5)")
                                     .arg(x)
                                     .arg(y)
                                     .arg(grey)
                                     .arg(top)
                                     .arg(bottom - 1)));
        }
    }
    // Dark text lies over the middle of the strip.
    int dark = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = 160; x < 480; ++x)
            dark += qGray(image.pixel(x, y)) < 60;
    QVERIFY(dark > 20);
    // Nothing above the strip.
    for (int x = 0; x < 640; ++x)
        QCOMPARE(qGray(image.pixel(x, top - 1)), 0);
}

void TestFrameConversion::poolUsesBuffersNobodyHolds()
{
    PicturePool pool;
    const cv::Mat first = randomFrame(64, 48);
    const cv::Mat second = randomFrame(64, 48);
    const cv::Mat third = randomFrame(64, 48);

    // The view holds the first picture while the next is made.
    const QImage shown = pool.make(first, false);
    QImage& next = pool.make(second, true);
    QVERIFY(next.constBits() != shown.constBits());
    QCOMPARE(next, ::toQImage(second, true));
    QCOMPARE(shown, ::toQImage(first, false));

    // Drawing on the pool's picture does not copy it.
    const uchar* nextBits = next.constBits();
    drawTimestamp(next, QStringLiteral("00:00:01.000"));
    QCOMPARE(next.constBits(), nextBits);

    // Nobody took the second picture: its buffer makes the third.
    QImage& again = pool.make(third, false);
    QCOMPARE(again.constBits(), nextBits);
    QCOMPARE(again, ::toQImage(third, false));
    QCOMPARE(shown, ::toQImage(first, false));

    // A frame of another size gets a buffer of its size.
    const cv::Mat larger = randomFrame(80, 60);
    QCOMPARE(pool.make(larger, false), ::toQImage(larger, false));
    QVERIFY(pool.make(cv::Mat(), false).isNull());
}

void TestFrameConversion::poolNeverWritesIntoHeldPictures()
{
    // The view, the snapshot slot and a queue of pictures to save may hold more pictures
    // than the pool keeps.
    PicturePool pool;
    QList<cv::Mat> frames;
    QList<QImage> held;
    for (int i = 0; i < 7; ++i) {
        frames << randomFrame(32, 24);
        held << pool.make(frames.last(), i % 2 == 1);
    }
    for (int i = 0; i < held.size(); ++i)
        QCOMPARE(held.at(i), ::toQImage(frames.at(i), i % 2 == 1));
}

QTEST_MAIN(TestFrameConversion)
#include "tst_frameconversion.moc"
