/*
 * Runs WorkThread, the capture worker, against in-memory frame sources instead of a camera. Each
 * test gives the worker a FrameSourceFactory, attaches a Recorder to it, and starts it with
 * startWebcam or startSpy. It then waits on counted events with the QTRY macros, and stops and
 * joins the worker with wait. Settings live in a temporary store that is set up once in
 * initTestCase and emptied before every test by init, so a stored device, size, fps or display
 * option never carries over into the next case. SmartDelay's pacing is checked directly. Saved
 * pictures and recordings go to per-test temporary directories and are read back to check pixels,
 * sizes and frame counts.
 */
#include "enginetestsupport.h"
#include "fakedesktop.h"
#include "settings.h"
#include "smartdelay.h"
#include "workthread.h"

#include <QtTest>

#include <QFontMetrics>
#include <QPainter>
#include <QTemporaryDir>
#include <opencv2/videoio.hpp>

namespace {

// Shared by every source here. Saved pictures are compared against this size, and pixel probes
// such as (32, 20) and (32, 10) lie inside it.
const QSize frameSize(64, 48);

/** A looping live sequence of a few colours, counting how often a source was made. */
FrameSourceFactory colourLoop(std::shared_ptr<std::atomic_int> made = {})
{
    // The device number the worker passes is ignored. Every call builds a fresh four-colour
    // sequence, so made counts one per started run; startStopStartAgain expects 2 after one
    // restart.
    return [made](int) -> std::unique_ptr<FrameSource> {
        // With the default empty pointer nothing is counted.
        if (made)
            ++*made;
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::red, Qt::green, Qt::blue, Qt::yellow }, frameSize));
    };
}

// Finds the timestamp overlay by sampling a single pixel at x 0, one font height plus one row
// above the bottom edge. For a 48-pixel-high frame and a font 13 pixels high, that is row 34.
bool hasTimestampStrip(const QImage& picture)
{
    // White at half opacity over the frame's black, in the outer column.
    const int strip = picture.height() - 1 - QFontMetrics(QFont()).height();
    // A tolerance of 2 allows for rounding in the blend. A plain black pixel has gray 0 and fails
    // the check.
    return qAbs(qGray(picture.pixel(0, strip)) - 128) <= 2;
}

} // namespace

// QtTest fixture: every private slot runs as a test, and each _data slot supplies rows to the slot
// of the same name.
class TestWorkThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void smartDelayPeriod_data();
    void smartDelayPeriod();
    void smartDelayAfterALongStep();

    void stopOnIdleWorker();
    void startWebcamOpensTheStoredDevice_data();
    void startWebcamOpensTheStoredDevice();
    void startStopStartAgain();
    void startFailures_data();
    void startFailures();
    void readsFailingForThreeSecondsEndTheRun();
    void nonLiveSequenceEndsWithSourceFinished();
    void spyModeShowsNoMotionPicture();
    void motionOfAFileIsHandedOverWithItsFrame();
    void savedPicture_data();
    void savedPicture();

private:
    // Lives as long as the fixture, so the store path handed over in initTestCase stays valid for
    // every test.
    QTemporaryDir storeDir;
};

void TestWorkThread::initTestCase()
{
    // Without a writable temporary directory no test could keep its settings apart, so the whole
    // run stops here.
    QVERIFY(storeDir.isValid());
    useTemporarySettingsStore(storeDir.path());
}

void TestWorkThread::init()
{
    // Each test starts from an empty store, so defaults such as device 0 and 25 fps apply unless
    // the test writes a value.
    clearSettingsStore();
}

void TestWorkThread::smartDelayPeriod_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("period");

    QTest::newRow("25 fps") << 25 << 40;
    // The period is 1000 divided by fps in whole milliseconds: 1000 / 30 = 33 and 1000 / 15 = 66,
    // with the fractions dropped.
    QTest::newRow("30 fps truncates") << 30 << 33;
    QTest::newRow("15 fps truncates") << 15 << 66;
    // An fps of 0 is counted as 1, so the period is a full 1000 ms.
    QTest::newRow("below 1 counts as 1") << 0 << 1000;
}

void TestWorkThread::smartDelayPeriod()
{
    QFETCH(int, fps);
    QFETCH(int, period);

    SmartDelay delay(fps);
    QCOMPARE(delay.periodMs(), qint64(period));
    // Read right after construction, the wait left is positive and at most one period, since
    // almost no time has passed.
    const int remaining = delay.remaining();
    QVERIFY(remaining <= period && remaining > 0);
}

void TestWorkThread::smartDelayAfterALongStep()
{
    // 30 fps gives a 33 ms period. Sleeping 40 ms overshoots it, so the next call must report 0
    // and not a negative wait.
    SmartDelay delay(30);
    QThread::msleep(40);
    QCOMPARE(delay.remaining(), 0);
    // The measurement restarted at the call: the next one is a whole period again.
    QVERIFY(delay.remaining() > 20);
}

void TestWorkThread::stopOnIdleWorker()
{
    WorkThread worker;
    worker.setFrameSourceFactory(colourLoop());
    Recorder recorder(worker);

    // A stop before any start still emits webcamStopped, and only that, because no run exists yet.
    worker.stopWebcam();
    QCOMPARE(recorder.events, QStringList { QStringLiteral("webcamStopped") });

    // The stop on the idle worker is not left behind for the next run.
    worker.startWebcam();
    // At least five pictures show the new run keeps going, so the earlier idle stop did not end
    // it.
    QTRY_VERIFY(recorder.count("renderedImage") >= 5);
    QVERIFY(worker.isRunning());
    QCOMPARE(recorder.count("webcamStarted"), 1);

    worker.stopWebcam();
    QVERIFY(worker.wait(2000));
    // The milestone order shows that the idle stop came first, followed by exactly one start and
    // one stop for the real run.
    QCOMPARE(recorder.milestones(),
        (QStringList { QStringLiteral("webcamStopped"), QStringLiteral("webcamStarted"),
            QStringLiteral("webcamStopped") }));
}

namespace {

/** What the worker asked of the source it opened. */
struct OpenRequest
{
    // -2 marks a field the source never wrote, so a check expecting device 0 cannot pass by
    // default.
    int deviceNumber = -2;
    QSize size;
    int fps = -2;
};

// A single red-frame source. It writes into the shared OpenRequest the device number it was built
// for and the size and fps passed to open, then opens like any other sequence.
class RequestRecordingSource : public ImageSequenceSource
{
public:
    RequestRecordingSource(std::shared_ptr<OpenRequest> request, int deviceNumber)
        : ImageSequenceSource(solidFrames({ Qt::red }, frameSize))
        , request(std::move(request))
    {
        // Written at construction, so the device number is known even if open is never called.
        this->request->deviceNumber = deviceNumber;
    }

    bool open(const QSize& requestedSize, int fps) override
    {
        request->size = requestedSize;
        request->fps = fps;
        return ImageSequenceSource::open(requestedSize, fps);
    }

private:
    // Shared with the test, which reads it after the worker has been destroyed.
    std::shared_ptr<OpenRequest> request;
};

} // namespace

void TestWorkThread::startWebcamOpensTheStoredDevice_data()
{
    QTest::addColumn<QList<int>>("nodes");
    QTest::addColumn<QVariant>("storedDevice");
    QTest::addColumn<QVariant>("storedSize");
    QTest::addColumn<QVariant>("storedFps");
    QTest::addColumn<int>("device");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("fps");

    // An empty store gives device 0, an invalid QSize(-1, -1) that stands for the camera's own
    // size, and 25 fps.
    QTest::newRow("empty store: device 0, camera default, 25 fps")
        << QList<int> { 0 } << QVariant() << QVariant() << QVariant() << 0 << QSize(-1, -1) << 25;
    QTest::newRow("stored device with its node")
        << QList<int> { 0, 2 } << QVariant(2) << QVariant(QSize(640, 480)) << QVariant(15) << 2
        << QSize(640, 480) << 15;
    // Device 3 is stored but only nodes 0 and 1 exist, so the worker opens 0 while still using the
    // stored 320x240 and 30 fps.
    QTest::newRow("stored device without a node falls back to 0")
        << QList<int> { 0, 1 } << QVariant(3) << QVariant(QSize(320, 240)) << QVariant(30) << 0
        << QSize(320, 240) << 30;
    // A stored 0x0 reaches open unchanged instead of being swapped for the default.
    QTest::newRow("stored 0x0 is handed on")
        << QList<int> { 1 } << QVariant(1) << QVariant(QSize(0, 0)) << QVariant(20) << 1
        << QSize(0, 0) << 20;
}

void TestWorkThread::startWebcamOpensTheStoredDevice()
{
    QFETCH(QList<int>, nodes);
    QFETCH(QVariant, storedDevice);
    QFETCH(QVariant, storedSize);
    QFETCH(QVariant, storedFps);
    QFETCH(int, device);
    QFETCH(QSize, size);
    QFETCH(int, fps);

    // The fake nodes decide which stored device numbers count as present.
    FakeVideoDevices devices;
    devices.addDevices(nodes);
    Settings* settings = Settings::instance();
    settings->setDeviceSystem(&devices);
    // Handed back even when a check below fails and returns early.
    const std::unique_ptr<Settings, void (*)(Settings*)> restoreDevices(
        settings, [](Settings* s) { s->setDeviceSystem(nullptr); });
    // Only rows that carry a value write one; the others keep the empty store's defaults.
    if (storedDevice.isValid())
        settings->setDeviceNumber(storedDevice.toInt());
    if (storedSize.isValid())
        settings->setRecordedVideoSize(storedSize.toSize());
    if (storedFps.isValid())
        settings->setLimitFps(storedFps.toInt());

    // Shared with the factory, so the recorded values outlive the worker and its source.
    auto request = std::make_shared<OpenRequest>();
    {
        // The inner scope destroys the worker, already stopped and joined, before the checks
        // below.
        WorkThread worker;
        worker.setFrameSourceFactory([request](int number) -> std::unique_ptr<FrameSource> {
            return std::make_unique<RequestRecordingSource>(request, number);
        });
        Recorder recorder(worker);
        worker.startWebcam();
        // Waiting for webcamStarted ensures open has been called and its arguments recorded.
        QTRY_COMPARE(recorder.count("webcamStarted"), 1);
        worker.stopWebcam();
        QVERIFY(worker.wait(2000));
    }

    QCOMPARE(request->deviceNumber, device);
    QCOMPARE(request->size, size);
    QCOMPARE(request->fps, fps);
}

void TestWorkThread::startStopStartAgain()
{
    // Counts sources made, so the test can check that a restart builds a fresh one.
    auto made = std::make_shared<std::atomic_int>(0);
    WorkThread worker;
    worker.setFrameSourceFactory(colourLoop(made));
    Recorder recorder(worker);

    worker.startWebcam();
    QTRY_VERIFY(recorder.count("renderedImage") >= 3);
    worker.stopWebcam();
    // The stop is reported by the time stopWebcam returns, so this needs no QTRY wait.
    QCOMPARE(recorder.count("webcamStopped"), 1);
    // Started again at once, while the first run may still be finishing.
    worker.startWebcam();
    // Counting starts here, so the next check can only be met by pictures from the second run.
    const int before = recorder.count("renderedImage");
    QTRY_COMPARE(recorder.count("webcamStarted"), 2);
    QTRY_VERIFY(recorder.count("renderedImage") >= before + 3);
    // One source per run: two starts give exactly two sources.
    QCOMPARE(made->load(), 2);
    QCOMPARE(recorder.images.last().size(), frameSize);

    worker.stopWebcam();
    QVERIFY(worker.wait(2000));
    // A quick restart must not surface as an error from either run.
    QCOMPARE(recorder.count("webcamError"), 0);
}

void TestWorkThread::startFailures_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<int>("readFailsFrom");
    QTest::addColumn<QStringList>("milestones");

    // When open fails, webcamStarted never comes; the error is the only milestone.
    QTest::newRow("source cannot be opened")
        << true << -1 << QStringList { QStringLiteral("webcamError") };
    // A read-fail index of 0 fails the very first read after a successful open, so the start is
    // reported before the error.
    QTest::newRow("first read fails")
        << false << 0
        << QStringList { QStringLiteral("webcamStarted"), QStringLiteral("webcamError") };
}

void TestWorkThread::startFailures()
{
    QFETCH(bool, openFails);
    QFETCH(int, readFailsFrom);
    QFETCH(QStringList, milestones);

    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([=] {
        auto source = std::make_unique<ImageSequenceSource>(solidFrames({ Qt::red }, frameSize));
        source->setOpenFails(openFails);
        source->setReadFailsFrom(readFailsFrom);
        return source;
    }));
    Recorder recorder(worker);
    worker.startWebcam();
    QTRY_COMPARE(recorder.count("webcamError"), 1);
    // The worker ends the run on its own after the error, so wait returns without a stopWebcam
    // call.
    QVERIFY(worker.wait(2000));
    QCOMPARE(recorder.milestones(), milestones);
    // Neither failure lets a single picture through.
    QCOMPARE(recorder.count("renderedImage"), 0);
}

void TestWorkThread::readsFailingForThreeSecondsEndTheRun()
{
    QTemporaryDir saveDir;
    auto reads = std::make_shared<std::atomic_int>(0);
    WorkThread worker;
    // The read counter is shared with the test, which uses it below to bound how fast the failing
    // loop spins.
    worker.setFrameSourceFactory([reads](int) -> std::unique_ptr<FrameSource> {
        return std::make_unique<CountingSource>(reads, 4, frameSize);
    });
    worker.setSavePath(saveDir.path());
    Recorder recorder(worker);

    // Nothing has been read yet and no size is stored: the recording is
    // requested but has no file, which used to make the loop skip every pause.
    worker.startRecording();
    QCOMPARE(worker.recordingsOpened(), 0);

    // Timed from before the start, so the three-second floor covers the whole failing run.
    QElapsedTimer clock;
    clock.start();
    worker.startWebcam();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.count("webcamError"), 1, 8000);
    // The run ends no sooner than three seconds after the start.
    QVERIFY(clock.elapsed() >= 3000);
    QVERIFY(worker.wait(2000));
    QCOMPARE(recorder.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("webcamError") }));
    // Four pictures are rendered in all before the run ends.
    QCOMPARE(recorder.count("renderedImage"), 4);
    // Paced at 25 fps for three seconds: a few hundred reads at most, not a spin.
    QVERIFY2(reads->load() < 400, qPrintable(QString::number(reads->load())));
    // The requested recording never got a file, so the save directory stays empty.
    QVERIFY(QDir(saveDir.path()).entryList(QDir::Files).isEmpty());
}

void TestWorkThread::nonLiveSequenceEndsWithSourceFinished()
{
    QList<QColor> colours;
    // Twelve distinct colours: red rises and green falls by 20 per step, so frame 3 is (60, 195,
    // 0).
    for (int i = 0; i < 12; ++i)
        colours << QColor(i * 20, 255 - i * 20, 0);
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([=] {
        // Unlike the looping sources elsewhere, this sequence is built with two false flags and is
        // expected to run out. The run therefore closes with sourceFinished and not with a stop or
        // an error.
        return std::make_unique<ImageSequenceSource>(solidFrames(colours, frameSize), false, false);
    }));
    Recorder recorder(worker);
    worker.startWebcam();
    QTRY_COMPARE(recorder.count("sourceFinished"), 1);
    // No stopWebcam is needed, because the run ends when the source is exhausted.
    QVERIFY(worker.wait(2000));
    QCOMPARE(recorder.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("sourceFinished") }));
    // Every picture once, in order, the first one included.
    QCOMPARE(recorder.images.size(), colours.size());
    for (int i = 0; i < colours.size(); ++i)
        QCOMPARE(recorder.images.at(i).pixel(32, 10), colours.at(i).rgb());
}

void TestWorkThread::spyModeShowsNoMotionPicture()
{
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::black, Qt::white }, frameSize));
    }));
    Recorder recorder(worker);
    // Alternating black and white frames give the detector a change to report as motion.
    worker.startSpy(0, 20);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.count("motion") >= 1, 5000);
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));

    // Spy mode must never emit renderedImageM; only ordinary renderedImage pictures arrive.
    QCOMPARE(recorder.count("renderedImageM"), 0);
    QVERIFY(recorder.count("renderedImage") > 0);
    // Spy pictures carry the timestamp.
    bool sawBlack = false;
    for (const QImage& image : qAsConst(recorder.images)) {
        // Only black frames are checked, because the strip's gray level of about 128 is measured
        // against black.
        if (image.pixel(32, 5) == qRgb(0, 0, 0)) {
            sawBlack = true;
            QVERIFY(hasTimestampStrip(image));
        }
    }
    // Keeps the loop from passing trivially when no black frame was seen.
    QVERIFY(sawBlack);
}

void TestWorkThread::motionOfAFileIsHandedOverWithItsFrame()
{
    // 3 s at 10 fps; a large square only in frames 15 and 16.
    QList<QImage> frames = solidFrames(QVector<QColor>(30, Qt::black).toList(), frameSize);
    for (int i : { 15, 16 }) {
        QPainter painter(&frames[i]);
        // The rectangle covers x 16 to 47 and y 8 to 31, so the probe at (32, 20) is white only in
        // frames 15 and 16.
        painter.fillRect(QRect(16, 8, 32, 24), Qt::white);
    }
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setSavePath(saveDir.path());
    worker.setFrameSourceFactory(sequenceFactory(
        [frames] { return std::make_unique<ImageSequenceSource>(frames, false, false, 10.0); }));
    Recorder recorder(worker);
    const QString picture = saveDir.filePath(QStringLiteral("motion.png"));
    bool saved = false;
    // What the main window does on motion: a picture, and a recording.
    connect(&worker, &WorkThread::motion, this, [&] {
        saved = worker.saveFrameImage(picture);
        worker.startRecording();
    });
    // The run ends by itself with sourceFinished once the 30 frames are used up.
    worker.startSpy(0, 20);
    QTRY_COMPARE(recorder.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));

    // The two-frame square gives exactly one motion event.
    QCOMPARE(recorder.count("motion"), 1);
    QVERIFY(saved);
    // The worker waited for the owner, so the picture shows the frame that moved.
    const QImage image(picture);
    QCOMPARE(image.pixel(32, 20), qRgb(255, 255, 255));

    // The recording begins with that frame and holds the rest of the file.
    const QStringList videos = QDir(saveDir.path()).entryList({ QStringLiteral("*.avi") });
    QCOMPARE(videos.size(), 1);
    // Reading the file back with OpenCV's FFmpeg backend checks the recording without going
    // through the worker.
    cv::VideoCapture video(saveDir.filePath(videos.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    cv::Mat frame;
    QVERIFY(video.read(frame));
    // OpenCV stores pixels as BGR and at takes the row first, so index 1 is green at row 20,
    // column 32; above 200 means the first recorded frame is the white one.
    QVERIFY(frame.at<cv::Vec3b>(20, 32)[1] > 200);
    int count = 1;
    while (video.read(frame))
        ++count;
    // Frames 15 through 29 make 15 recorded frames.
    QCOMPARE(count, 15);
}

void TestWorkThread::savedPicture_data()
{
    // strip is the expected result: whether the saved picture carries the timestamp strip for the
    // other three settings.
    QTest::addColumn<bool>("motionDetection");
    QTest::addColumn<bool>("disableDisplay");
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<bool>("strip");

    QTest::newRow("plain") << false << false << false << false;
    QTest::newRow("timestamp on") << false << false << true << true;
    // Detection with the display on and no timestamp leaves the picture plain.
    QTest::newRow("detection with display") << true << false << false << false;
    QTest::newRow("detection without display always stamps") << true << true << false << true;
}

void TestWorkThread::savedPicture()
{
    QFETCH(bool, motionDetection);
    QFETCH(bool, disableDisplay);
    QFETCH(bool, timestamp);
    QFETCH(bool, strip);

    Settings* settings = Settings::instance();
    settings->setMotionDetection(motionDetection);
    settings->setDisableDisplay(disableDisplay);
    settings->setTimestamp(timestamp);

    QTemporaryDir saveDir;
    const QString file = saveDir.filePath(QStringLiteral("snapshot.png"));
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(solidFrames({ Qt::black }, frameSize));
    }));
    // Before any run there is no frame to save, so saving fails.
    QVERIFY(!worker.saveFrameImage(file));

    Recorder recorder(worker);
    worker.startWebcam();
    // Two rendered pictures ensure a frame exists before the first save.
    QTRY_VERIFY(recorder.count("renderedImage") >= 2);
    // Saved while the worker keeps replacing its frame and picture.
    for (int i = 0; i < 10; ++i) {
        // Ten saves 10 ms apart must each produce a whole 64x48 picture whose strip matches the
        // row.
        QVERIFY(worker.saveFrameImage(file));
        const QImage saved(file);
        QCOMPARE(saved.size(), frameSize);
        QCOMPARE(hasTimestampStrip(saved), strip);
        QTest::qWait(10);
    }
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));
}

QTEST_MAIN(TestWorkThread)
#include "tst_workthread.moc"
