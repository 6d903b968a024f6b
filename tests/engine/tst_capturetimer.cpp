#include "capturetimer.h"
#include "enginetestsupport.h"
#include "settings.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

constexpr double footageFps = 10.0;

/**
 * 10 fps footage whose frames carry their index in the red channel; a white
 * square appears at frame @p squareFrom and stays.
 */
QList<QImage> indexedFrames(int count, int squareFrom)
{
    QList<QImage> frames;
    for (int i = 0; i < count; ++i) {
        QImage frame(160, 120, QImage::Format_RGB888);
        frame.fill(QColor(i, 40, 40));
        if (i >= squareFrom) {
            for (int y = 20; y < 100; ++y)
                for (int x = 30; x < 130; ++x)
                    frame.setPixelColor(x, y, Qt::white);
        }
        frames << frame;
    }
    return frames;
}

} // namespace

class TestCaptureTimer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void idleWorkerMeansWallClock();
    void footageTimerExpiresAtItsFrame_data();
    void footageTimerExpiresAtItsFrame();
    void footageEndingExpiresPendingTimer();

private:
    QTemporaryDir store;
    QTemporaryDir pictures;
};

void TestCaptureTimer::initTestCase()
{
    useTemporarySettingsStore(store.path());
}

void TestCaptureTimer::init()
{
    clearSettingsStore();
    Settings::instance()->setMotionDetection(true);
    Settings::instance()->setCaptureImageDelay(1);
}

void TestCaptureTimer::idleWorkerMeansWallClock()
{
    WorkThread worker;
    CaptureTimer timer(worker);
    QVERIFY(!timer.isActive());
    QCOMPARE(timer.remainingTime(), -1);

    QSignalSpy timeouts(&timer, &CaptureTimer::timeout);
    timer.start(50);
    QVERIFY(timer.isActive());
    QCOMPARE(timer.interval(), 50);
    QVERIFY(timer.remainingTime() <= 50);
    QVERIFY(timeouts.wait(2000));
    QCOMPARE(timeouts.count(), 1);
    QVERIFY(!timer.isActive());

    timer.start(30);
    timer.stop();
    QVERIFY(!timer.isActive());
    QTest::qWait(100);
    QCOMPARE(timeouts.count(), 1);
}

void TestCaptureTimer::footageTimerExpiresAtItsFrame_data()
{
    QTest::addColumn<int>("intervalMs");
    QTest::addColumn<int>("lastFrameBefore");
    // The square appears at frame 30 (3.0 s), which raises the motion signal. The
    // timer expires as the first frame at or past its deadline comes in, before
    // that frame is taken in: the current picture is then the last one before it.
    QTest::newRow("2 s of footage") << 2000 << 49;
    QTest::newRow("one frame") << 100 << 30;
    QTest::newRow("between frames") << 1250 << 42;
}

void TestCaptureTimer::footageTimerExpiresAtItsFrame()
{
    QFETCH(int, intervalMs);
    QFETCH(int, lastFrameBefore);

    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(
            indexedFrames(80, 30), false, false, footageFps);
    }));
    CaptureTimer timer(worker);

    // The worker waits at each of these signals until the slot below has run, so
    // the picture it saves there is the frame of the moment.
    int motions = 0;
    int remainingAtStart = -1;
    connect(&worker, &WorkThread::motion, this, [&] {
        if (motions++ == 0) {
            timer.start(intervalMs);
            remainingAtStart = timer.remainingTime();
        }
    });
    int expiredAtFrame = -1;
    const QString picture = pictures.filePath(QStringLiteral("expired.png"));
    connect(&timer, &CaptureTimer::timeout, this, [&] {
        QVERIFY(worker.saveFrameImage(picture));
        expiredAtFrame = QImage(picture).pixelColor(0, 0).red();
    });
    QSignalSpy finished(&worker, &WorkThread::sourceFinished);

    worker.startWebcam();
    QVERIFY(finished.wait(20000));
    QVERIFY(motions >= 1);
    QCOMPARE(remainingAtStart, intervalMs);
    QCOMPARE(expiredAtFrame, lastFrameBefore);
    QVERIFY(!timer.isActive());
}

void TestCaptureTimer::footageEndingExpiresPendingTimer()
{
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(
            indexedFrames(40, 30), false, false, footageFps);
    }));
    CaptureTimer timer(worker);
    connect(&worker, &WorkThread::motion, this, [&] { timer.start(15000); });
    QSignalSpy timeouts(&timer, &CaptureTimer::timeout);
    QSignalSpy finished(&worker, &WorkThread::sourceFinished);

    worker.startWebcam();
    QVERIFY(finished.wait(20000));
    // The footage ends 1 s after the motion: the 15 s never pass, and the timer
    // must not be left waiting for frames that will not come.
    QTRY_COMPARE(timeouts.count(), 1);
    QVERIFY(!timer.isActive());
}

QTEST_GUILESS_MAIN(TestCaptureTimer)
#include "tst_capturetimer.moc"
