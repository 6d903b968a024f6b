// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedframe.h"
#include "framesource.h"

#include <QtTest>

#include <opencv2/core.hpp>

// Runs against a real V4L2 driver (vivid in the test VM), whose default is 640x480.
class TestFrameSourceDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void cameraSource_data();
    void cameraSource();
};

// Skips every camera test at once when no /dev/video0 exists, so the data rows below only run
// where a capture device is present.
void TestFrameSourceDevice::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/dev/video0")))
        QSKIP("no /dev/video0; run in the v4l2 VM");
}

void TestFrameSourceDevice::cameraSource_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("delivered");

    QTest::newRow("nothing requested: the driver's size") << QSize(0, 0) << QSize(640, 480);
    QTest::newRow("1280x720 is honoured") << QSize(1280, 720) << QSize(1280, 720);
    // An invalid expected size (QSize()) switches off the width and height checks in cameraSource,
    // so this row only asserts that capture opens and delivers non-empty 8-bit three-channel
    // frames.
    QTest::newRow("-1 x -1 does not break capture") << QSize(-1, -1) << QSize();
}

void TestFrameSourceDevice::cameraSource()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, delivered);

    std::unique_ptr<FrameSource> source = makeCameraSource(0);
    QVERIFY(source->open(requested, 25));
    QVERIFY(source->isOpened());
    QVERIFY(source->isLive());
    cv::Mat frame;
    // Three reads in a row show that frames keep coming after the first, each with the same type
    // and, where expected, the same size.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(source->read(frame));
        QCOMPARE(frame.type(), CV_8UC3);
        QVERIFY(frame.cols > 0 && frame.rows > 0);
        if (delivered.isValid()) {
            QCOMPARE(frame.cols, delivered.width());
            QCOMPARE(frame.rows, delivered.height());
        }
    }
    // After release the source must report itself closed.
    source->release();
    QVERIFY(!source->isOpened());
}

QTEST_MAIN(TestFrameSourceDevice)
#include "tst_framesource_device.moc"
