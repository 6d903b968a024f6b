// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "workthread.h"

#include <QtTest>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// Runs against a real V4L2 driver (vivid in the test VM), whose default is 640x480.
class TestWorkThreadDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void wholeWorkerRun();
    void recordingLastsAsLongAsItRan();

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

void TestWorkThreadDevice::recordingLastsAsLongAsItRan()
{
    // A small picture, which the VM encodes as fast as it comes; the VM
    // delivers fewer frames than the 30 a second the recording is made at.
    CaptureConfig config = testConfig(saveDir.filePath(QStringLiteral("speed")));
    config.deviceNumber = 0;
    config.requestedSize = QSize(320, 180);
    config.limitFps = 30;

    WorkThread worker;
    SessionEvents recorder(worker);
    QElapsedTimer clock;
    qint64 startedAt = 0;
    qint64 stoppedAt = 0;
    connect(&worker, &WorkThread::recordingStarted, this, [&] { startedAt = clock.elapsed(); });
    connect(&worker, &WorkThread::recordingStopped, this, [&] { stoppedAt = clock.elapsed(); });
    clock.start();
    worker.startWebcam(config);
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("webcamStarted"), 1, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(worker.framesRead() >= 5, 30000);
    // The first recording of a process loads the encoder, which in the VM
    // takes a good part of a second after the first frame was taken: the
    // file holds that frame for as long, the session's signals come later.
    worker.startRecording();
    worker.stopRecording();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("recordingStopped"), 1, 20000);
    worker.startRecording();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("recordingStarted"), 2, 20000);
    // Some seconds of the camera's frames; the VM delivers them at its own pace.
    const qint64 framesAtStart = worker.framesRead();
    QTRY_VERIFY_WITH_TIMEOUT(worker.framesRead() >= framesAtStart + 80, 120000);
    worker.stopRecording();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("recordingStopped"), 2, 20000);
    worker.stopWebcam();
    QVERIFY(worker.wait(10000));
    QCOMPARE(recorder.count("saveFailed"), 0);

    const QString path = recorder.saved.last();
    QVERIFY(!path.isEmpty());
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    const double fps = video.get(cv::CAP_PROP_FPS);
    int frames = 0;
    for (cv::Mat frame; video.read(frame);)
        ++frames;
    const double lasted = frames / fps;
    const double ran = (stoppedAt - startedAt) / 1000.0;
    qInfo("the camera gave %lld frames; recorded %.2f s of wall time into %d frames at %.1f fps: "
          "%.2f s",
        static_cast<long long>(worker.framesRead() - framesAtStart), ran, frames, fps, lasted);
    QVERIFY2(qAbs(lasted - ran) <= 0.02 * ran,
        qPrintable(
            QStringLiteral("the file lasts %1 s, the recording ran %2 s").arg(lasted).arg(ran)));
}

QTEST_MAIN(TestWorkThreadDevice)
#include "tst_workthread_device.moc"
