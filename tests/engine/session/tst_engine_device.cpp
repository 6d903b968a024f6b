/*
 * Exercises the capture engine on a real V4L2 camera at /dev/video0, and skips every test when
 * there is none. initTestCase points the settings at storeDir and empties them before any test
 * reads them. cameraSource opens device 0 at each requested size and checks the frames it reads.
 * wholeWorkerRun sets up the shared Settings instance, then drives a WorkThread through start,
 * rendering and stop, counting its signals through SessionEvents. Finally it opens the device
 * again to show that stopping released it.
 */
#include "enginetestsupport.h"
#include "motionmask.h"
#include "settings.h"
#include "workthread.h"

#include <QtTest>

#include <QTemporaryDir>
#include <opencv2/core.hpp>

// Runs against a real V4L2 driver (vivid in the test VM), whose default is 640x480.
class TestEngineDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void cameraSource_data();
    void cameraSource();
    void wholeWorkerRun();

private:
    // Holds both the settings store and the worker's video folder; QTemporaryDir deletes it when
    // the test object is destroyed.
    QTemporaryDir storeDir;
};

void TestEngineDevice::initTestCase()
{
    QVERIFY(storeDir.isValid());
    // Done before the skip check, so even a skipped run works on the temporary store and never
    // clears a real one.
    useTemporarySettingsStore(storeDir.path());
    clearSettingsStore();
    if (!QFile::exists(QStringLiteral("/dev/video0")))
        QSKIP("no /dev/video0; run in the v4l2 VM");
}

void TestEngineDevice::cameraSource_data()
{
    QTest::addColumn<QSize>("requested");
    QTest::addColumn<QSize>("delivered");

    QTest::newRow("nothing requested: the driver's size") << QSize(0, 0) << QSize(640, 480);
    QTest::newRow("1280x720 is honoured") << QSize(1280, 720) << QSize(1280, 720);
    // An invalid delivered size turns off the size checks below, so a -1 x -1 request only has to
    // go on giving non-empty three-channel 8-bit frames.
    QTest::newRow("-1 x -1 does not break capture") << QSize(-1, -1) << QSize();
}

void TestEngineDevice::cameraSource()
{
    QFETCH(QSize, requested);
    QFETCH(QSize, delivered);

    std::unique_ptr<FrameSource> source = makeCameraSource(0);
    QVERIFY(source->open(requested, 25));
    QVERIFY(source->isOpened());
    QVERIFY(source->isLive());
    cv::Mat frame;
    // Three reads rather than one, so a size that holds only for the first frame still fails.
    for (int i = 0; i < 3; ++i) {
        QVERIFY(source->read(frame));
        QCOMPARE(frame.type(), CV_8UC3);
        QVERIFY(frame.cols > 0 && frame.rows > 0);
        if (delivered.isValid()) {
            QCOMPARE(frame.cols, delivered.width());
            QCOMPARE(frame.rows, delivered.height());
        }
    }
    source->release();
    QVERIFY(!source->isOpened());
}

void TestEngineDevice::wholeWorkerRun()
{
    Settings* settings = Settings::instance();
    settings->setDeviceNumber(0);
    settings->setRecordedVideoSize(QSize(640, 480));
    settings->setMotionDetection(true);
    settings->setSavePath(storeDir.filePath(QStringLiteral("videos")));

    WorkThread worker;
    SessionEvents recorder(worker);
    // The config is built from the Settings just set, so device 0, 640x480 and motion detection
    // reach the worker only through this call.
    worker.startWebcam(captureConfigFromSettings(*settings, loadMotionMask));
    // QTRY polls and processes events until the count is exactly 1 or 20 s pass; opening a camera
    // can take seconds.
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("webcamStarted"), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("renderedImage") >= 5, 30000);
    // Not polled: by the time five frames have rendered, at least one must also have been emitted
    // as renderedImageM.
    QVERIFY(recorder.count("renderedImageM") >= 1);
    const QImage picture = recorder.images.last();
    QCOMPARE(picture.size(), QSize(640, 480));
    QCOMPARE(picture.format(), QImage::Format_RGB888);

    worker.stopWebcam();
    // Checked right after stopWebcam with no waiting, so webcamStopped must be emitted before
    // stopWebcam returns.
    QCOMPARE(recorder.count("webcamStopped"), 1);
    QVERIFY(worker.wait(10000));
    QCOMPARE(recorder.count("webcamError"), 0);

    // The device was released: it opens again at once.
    std::unique_ptr<FrameSource> again = makeCameraSource(0);
    // Size 0x0 and rate 0 ask for the driver's defaults; this succeeds only if the worker let go
    // of the device.
    QVERIFY(again->open(QSize(0, 0), 0));
}

QTEST_MAIN(TestEngineDevice)
#include "tst_engine_device.moc"
