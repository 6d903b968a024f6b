#include "enginetestsupport.h"
#include "workthread.h"

#include <QtTest>

#include <QTemporaryDir>
#include <opencv2/core.hpp>

// Runs against a real V4L2 driver (vivid in the test VM), whose default is 640x480.
class TestWorkThreadDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void wholeWorkerRun();

private:
    QTemporaryDir saveDir;
};

void TestWorkThreadDevice::initTestCase()
{
    QVERIFY(saveDir.isValid());
    if (!QFile::exists(QStringLiteral("/dev/video0")))
        QSKIP("no /dev/video0; run in the v4l2 VM");
}

void TestWorkThreadDevice::wholeWorkerRun()
{
    CaptureConfig config = testConfig(saveDir.filePath(QStringLiteral("videos")));
    config.deviceNumber = 0;
    config.requestedSize = QSize(640, 480);
    config.recordedVideoSize = QSize(640, 480);
    config.motionDetection = true;

    WorkThread worker;
    SessionEvents recorder(worker);
    worker.startWebcam(config);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("webcamStarted"), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("renderedImage") >= 5, 30000);
    QVERIFY(recorder.count("renderedImageM") >= 1);
    const QImage picture = recorder.images.last();
    QCOMPARE(picture.size(), QSize(640, 480));
    QCOMPARE(picture.format(), QImage::Format_RGB888);

    worker.stopWebcam();
    QCOMPARE(recorder.count("webcamStopped"), 1);
    QVERIFY(worker.wait(10000));
    QCOMPARE(recorder.count("webcamError"), 0);

    // The device was released: it opens again at once.
    std::unique_ptr<FrameSource> again = makeCameraSource(0);
    QVERIFY(again->open(QSize(0, 0), 0));
}

QTEST_MAIN(TestWorkThreadDevice)
#include "tst_workthread_device.moc"
