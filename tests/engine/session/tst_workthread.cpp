#include "captureconfig.h"
#include "enginetestsupport.h"
#include "fakedesktop.h"
#include "fakesavefilesystem.h"
#include "motionmask.h"
#include "motionpolicy.h"
#include "picturewriter.h"
#include "settings.h"
#include "smartdelay.h"
#include "workthread.h"

#include <QtTest>

#include <QFontMetrics>
#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>
#include <future>
#include <opencv2/videoio.hpp>

namespace {

const QSize frameSize(64, 48);

/** A looping live sequence of a few colours, counting how often a source was made. */
FrameSourceFactory colourLoop(std::shared_ptr<std::atomic_int> made = {})
{
    return [made](int) -> std::unique_ptr<FrameSource> {
        if (made)
            ++*made;
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::red, Qt::green, Qt::blue, Qt::yellow }, frameSize));
    };
}

/** A file of @p count frames, each a grey level of its own (10, 20, ...), at @p fps. */
FrameSourceFactory numberedFile(int count, double fps = 25.0)
{
    QList<QColor> colours;
    for (int i = 0; i < count; ++i)
        colours << QColor(10 + i * 10 % 240, 10 + i * 10 % 240, 10 + i * 10 % 240);
    const QList<QImage> frames = solidFrames(colours, frameSize);
    return sequenceFactory(
        [frames, fps] { return std::make_unique<ImageSequenceSource>(frames, false, false, fps); });
}

/** The frame index of a picture made from numberedFile(). */
int frameIndex(const QImage& picture)
{
    return (qRed(picture.pixel(32, 5)) - 10) / 10;
}

/**
 * A file of black frames at 10 fps in which a large white square shows in
 * the frames @p moving: each of them differs from the frames around it.
 */
FrameSourceFactory fileWithMotionAt(int count, const QList<int>& moving)
{
    QList<QImage> frames = solidFrames(QVector<QColor>(count, Qt::black).toList(), frameSize);
    for (int i : moving) {
        QPainter painter(&frames[i]);
        painter.fillRect(QRect(16, 8, 32, 24), Qt::white);
    }
    return sequenceFactory(
        [frames] { return std::make_unique<ImageSequenceSource>(frames, false, false, 10.0); });
}

/**
 * Like fileWithMotionAt(), and each frame carries its index as the grey level
 * 8 * index + 4 of an 8x8 block at the top left, too small to count as motion.
 */
FrameSourceFactory numberedFileWithMotionAt(int count, const QList<int>& moving)
{
    QList<QImage> frames = solidFrames(QVector<QColor>(count, Qt::black).toList(), frameSize);
    for (int i = 0; i < count; ++i) {
        QPainter painter(&frames[i]);
        const int level = 8 * i + 4;
        painter.fillRect(QRect(0, 0, 8, 8), QColor(level, level, level));
        if (moving.contains(i))
            painter.fillRect(QRect(16, 8, 32, 24), Qt::white);
    }
    return sequenceFactory(
        [frames] { return std::make_unique<ImageSequenceSource>(frames, false, false, 10.0); });
}

/** The indices that numberedFileWithMotionAt() put into the frames of @p video. */
QList<int> recordedIndices(const QString& video)
{
    QList<int> indices;
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (capture.read(frame)) {
        // XVID is lossy: the block's level comes back within a few steps of 8.
        const double level = cv::mean(frame(cv::Rect(1, 1, 6, 6)))[1];
        indices << qRound((level - 4.0) / 8.0);
    }
    return indices;
}

bool hasTimestampStrip(const QImage& picture)
{
    // White at half opacity over the frame's black, in the outer column.
    const int strip = picture.height() - 1 - QFontMetrics(QFont()).height();
    return qAbs(qGray(picture.pixel(0, strip)) - 128) <= 2;
}

int countFrames(const QString& video)
{
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        return -1;
    cv::Mat frame;
    int count = 0;
    while (capture.read(frame))
        ++count;
    return count;
}

/** What the session asked of the source it opened. */
struct OpenRequest
{
    int deviceNumber = -2;
    QSize size;
    int fps = -2;
};

class RequestRecordingSource : public ImageSequenceSource
{
public:
    RequestRecordingSource(std::shared_ptr<OpenRequest> request, int deviceNumber)
        : ImageSequenceSource(solidFrames({ Qt::red }, frameSize))
        , request(std::move(request))
    {
        this->request->deviceNumber = deviceNumber;
    }

    bool open(const QSize& requestedSize, int fps) override
    {
        request->size = requestedSize;
        request->fps = fps;
        return ImageSequenceSource::open(requestedSize, fps);
    }

private:
    std::shared_ptr<OpenRequest> request;
};

} // namespace

class TestWorkThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void smartDelayPeriod_data();
    void smartDelayPeriod();
    void smartDelayAfterALongStep();

    void motionPolicy_data();
    void motionPolicy();

    void configFromSettings_data();
    void configFromSettings();
    void configFromSettingsReadsTheMask_data();
    void configFromSettingsReadsTheMask();
    void sourceIsOpenedWithTheConfiguration();

    void stopOnIdleSession();
    void startStopStartAgain();
    void newConfigurationBetweenRuns();
    void startFailures_data();
    void startFailures();
    void readsFailingForALimitEndTheRun();
    void fileEndsWithSourceFinished();
    void latestFrameWinsOverASlowView();
    void spySavesStampedPicturesAndPublishesNothing();
    void motionPictureShowsTheFrameThatMoved();
    void minimumMovingArea_data();
    void minimumMovingArea();
    void motionRecordingLastsItsTimeOfFootage();
    void motionRecordingBeginsWithThePreRoll_data();
    void motionRecordingBeginsWithThePreRoll();
    void snapshot_data();
    void snapshot();
    void fullDiskIsReportedOnceAndSavingResumes();
    void aFileWaitsForASlowDiskInsteadOfDroppingPictures();

private:
    QTemporaryDir storeDir;
};

void TestWorkThread::initTestCase()
{
    QVERIFY(storeDir.isValid());
    useTemporarySettingsStore(storeDir.path());
}

void TestWorkThread::init()
{
    clearSettingsStore();
}

void TestWorkThread::smartDelayPeriod_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("period");

    QTest::newRow("25 fps") << 25 << 40;
    QTest::newRow("30 fps truncates") << 30 << 33;
    QTest::newRow("15 fps truncates") << 15 << 66;
    QTest::newRow("below 1 counts as 1") << 0 << 1000;
}

void TestWorkThread::smartDelayPeriod()
{
    QFETCH(int, fps);
    QFETCH(int, period);

    SmartDelay delay(fps);
    QCOMPARE(delay.periodMs(), qint64(period));
    const int remaining = delay.remaining();
    QVERIFY(remaining <= period && remaining > 0);
}

void TestWorkThread::smartDelayAfterALongStep()
{
    SmartDelay delay(30);
    QElapsedTimer clock;
    clock.start();
    // Busy for longer than one period, measured rather than slept.
    while (clock.elapsed() < 40) { }
    QCOMPARE(delay.remaining(), 0);
    // The measurement restarted at the call: the next one is a whole period again.
    QVERIFY(delay.remaining() > 20);
}

void TestWorkThread::motionPolicy_data()
{
    // Events at times in seconds: "m" motion, "f" a frame. The expected
    // actions name what the policy asked for, in order.
    QTest::addColumn<bool>("pictures");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("actions");

    QTest::newRow("pictures: one per motion") << true << QStringList { "m0", "f0.5", "m1", "f20" }
                                              << QStringList { "picture", "picture" };
    QTest::newRow("video: starts once, ends 15 s after the last motion")
        << false << QStringList { "m1", "f2", "m10", "f16", "f24.9", "f25", "f26" }
        << QStringList { "start", "stop" };
    QTest::newRow("video: the deadline frame already ends it")
        << false << QStringList { "m0", "f14.999", "f15" } << QStringList { "start", "stop" };
    QTest::newRow("video: motion after the end starts anew")
        << false << QStringList { "m0", "f15", "m16", "f31" }
        << QStringList { "start", "stop", "start", "stop" };
}

void TestWorkThread::motionPolicy()
{
    QFETCH(bool, pictures);
    QFETCH(QStringList, events);
    QFETCH(QStringList, actions);

    MotionPolicy policy(pictures, 15000);
    QStringList seen;
    for (const QString& event : events) {
        const double t = event.mid(1).toDouble();
        const MotionPolicy::Action action
            = event.startsWith(QLatin1Char('m')) ? policy.onMotion(t) : policy.onFrame(t);
        switch (action) {
        case MotionPolicy::Action::SavePicture:
            seen << QStringLiteral("picture");
            break;
        case MotionPolicy::Action::StartRecording:
            seen << QStringLiteral("start");
            break;
        case MotionPolicy::Action::StopRecording:
            seen << QStringLiteral("stop");
            break;
        case MotionPolicy::Action::None:
            break;
        }
    }
    QCOMPARE(seen, actions);
}

void TestWorkThread::configFromSettings_data()
{
    QTest::addColumn<QList<int>>("nodes");
    QTest::addColumn<QVariant>("storedDevice");
    QTest::addColumn<QVariant>("storedSize");
    QTest::addColumn<QVariant>("storedFps");
    QTest::addColumn<int>("device");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("fps");

    QTest::newRow("empty store: device 0, camera default, 25 fps")
        << QList<int> { 0 } << QVariant() << QVariant() << QVariant() << 0 << QSize(-1, -1) << 25;
    QTest::newRow("stored device with its node")
        << QList<int> { 0, 2 } << QVariant(2) << QVariant(QSize(640, 480)) << QVariant(15) << 2
        << QSize(640, 480) << 15;
    QTest::newRow("stored device without a node falls back to 0")
        << QList<int> { 0, 1 } << QVariant(3) << QVariant(QSize(320, 240)) << QVariant(30) << 0
        << QSize(320, 240) << 30;
}

void TestWorkThread::configFromSettings()
{
    QFETCH(QList<int>, nodes);
    QFETCH(QVariant, storedDevice);
    QFETCH(QVariant, storedSize);
    QFETCH(QVariant, storedFps);
    QFETCH(int, device);
    QFETCH(QSize, size);
    QFETCH(int, fps);

    FakeVideoDevices devices;
    devices.addDevices(nodes);
    Settings* settings = Settings::instance();
    settings->setDeviceSystem(&devices);
    // Handed back even when a check below fails and returns early.
    const std::unique_ptr<Settings, void (*)(Settings*)> restoreDevices(
        settings, [](Settings* s) { s->setDeviceSystem(nullptr); });
    if (storedDevice.isValid())
        settings->setDeviceNumber(storedDevice.toInt());
    if (storedSize.isValid())
        settings->setRecordedVideoSize(storedSize.toSize());
    if (storedFps.isValid())
        settings->setLimitFps(storedFps.toInt());
    settings->setTimestamp(true);
    settings->setDisableDisplay(true);
    settings->setImageCaptureMode(false);

    const CaptureConfig config = captureConfigFromSettings(*settings, loadMotionMask);
    QCOMPARE(config.deviceNumber, device);
    QCOMPARE(config.requestedSize, size);
    QCOMPARE(config.recordingSize, size);
    QCOMPARE(config.limitFps, fps);
    QVERIFY(config.timestamp);
    QVERIFY(!config.showMotionView);
    QVERIFY(!config.imageCaptureMode);
    QCOMPARE(config.savePath, settings->savePath());
}

void TestWorkThread::configFromSettingsReadsTheMask_data()
{
    QTest::addColumn<QString>("maskName"); // in a temporary folder; empty: none stored
    QTest::addColumn<bool>("maskRead");
    QTest::addColumn<QString>("problem");

    QTest::newRow("no mask") << QString() << false << QString();
    QTest::newRow("a readable mask") << QStringLiteral("mask.png") << true << QString();
    QTest::newRow("a missing mask is a problem naming it")
        << QStringLiteral("gone.png") << false
        << QStringLiteral("Cannot use the motion mask \"%1\": No such file or directory");
}

void TestWorkThread::configFromSettingsReadsTheMask()
{
    QFETCH(QString, maskName);
    QFETCH(bool, maskRead);
    QFETCH(QString, problem);

    QTemporaryDir dir;
    QImage picture(8, 6, QImage::Format_Grayscale8);
    picture.fill(255);
    QVERIFY(picture.save(dir.filePath(QStringLiteral("mask.png"))));
    const QString maskPath = maskName.isEmpty() ? QString() : dir.filePath(maskName);
    Settings* settings = Settings::instance();
    settings->setMotionMask(maskPath);
    settings->setPreMotionSeconds(3);
    settings->setOnEventCommand(QStringLiteral("notify-send \"a b\""));
    settings->setMaxFolderMb(500);

    QString reported = QStringLiteral("left over");
    const CaptureConfig config = captureConfigFromSettings(*settings, loadMotionMask, &reported);
    QCOMPARE(reported, problem.isEmpty() ? QString() : problem.arg(maskPath));
    QCOMPARE(!config.motionMask.isNull(), maskRead);
    QCOMPARE(config.motionMaskPath, maskRead ? maskPath : QString());
    if (maskRead)
        QCOMPARE(config.motionMask.size(), QSize(8, 6));
    QCOMPARE(config.preRollSeconds, 3);
    QCOMPARE(config.onEventCommand, QStringLiteral("notify-send \"a b\""));
    QCOMPARE(config.maxFolderMb, 500);
}

void TestWorkThread::sourceIsOpenedWithTheConfiguration()
{
    auto request = std::make_shared<OpenRequest>();
    WorkThread session;
    session.setFrameSourceFactory([request](int number) -> std::unique_ptr<FrameSource> {
        return std::make_unique<RequestRecordingSource>(request, number);
    });
    SessionEvents events(session);
    CaptureConfig config = testConfig();
    config.deviceNumber = 4;
    config.requestedSize = QSize(0, 0);
    config.limitFps = 20;
    session.startWebcam(config);
    QTRY_COMPARE(events.count("webcamStarted"), 1);
    session.stopWebcam();
    QVERIFY(session.wait(2000));

    QCOMPARE(request->deviceNumber, 4);
    QCOMPARE(request->size, QSize(0, 0));
    QCOMPARE(request->fps, 20);
}

void TestWorkThread::stopOnIdleSession()
{
    WorkThread session;
    session.setFrameSourceFactory(colourLoop());
    SessionEvents events(session);

    session.stopWebcam();
    QCOMPARE(events.events, QStringList { QStringLiteral("webcamStopped") });

    // The stop on the idle session is not left behind for the next run.
    session.startWebcam(testConfig());
    QTRY_VERIFY(events.count("renderedImage") >= 5);
    QVERIFY(session.isRunning());
    QCOMPARE(events.count("webcamStarted"), 1);

    session.stopWebcam();
    QVERIFY(session.wait(2000));
    QCOMPARE(events.milestones(),
        (QStringList { QStringLiteral("webcamStopped"), QStringLiteral("webcamStarted"),
            QStringLiteral("webcamStopped") }));
}

void TestWorkThread::startStopStartAgain()
{
    auto made = std::make_shared<std::atomic_int>(0);
    WorkThread session;
    session.setFrameSourceFactory(colourLoop(made));
    SessionEvents events(session);

    session.startWebcam(testConfig());
    QTRY_VERIFY(events.count("renderedImage") >= 3);
    session.stopWebcam();
    QCOMPARE(events.count("webcamStopped"), 1);
    // Started again at once, while the first run may still be finishing.
    session.startWebcam(testConfig());
    const int before = events.count("renderedImage");
    QTRY_COMPARE(events.count("webcamStarted"), 2);
    QTRY_VERIFY(events.count("renderedImage") >= before + 3);
    QCOMPARE(made->load(), 2);
    QCOMPARE(events.images.last().size(), frameSize);

    session.stopWebcam();
    QVERIFY(session.wait(2000));
    QCOMPARE(events.count("webcamError"), 0);
}

void TestWorkThread::newConfigurationBetweenRuns()
{
    WorkThread session;
    session.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(solidFrames({ Qt::black }, frameSize));
    }));
    SessionEvents events(session);

    CaptureConfig config = testConfig();
    session.startWebcam(config);
    QTRY_VERIFY(!events.images.isEmpty());
    QVERIFY(!hasTimestampStrip(events.images.last()));
    QCOMPARE(events.count("renderedImageM"), 0);
    session.stopWebcam();
    QVERIFY(session.wait(2000));

    config.timestamp = true;
    config.motionDetection = true;
    session.startWebcam(config);
    QCOMPARE(session.config().timestamp, true);
    const int before = events.images.size();
    QTRY_VERIFY(events.images.size() > before && events.count("renderedImageM") > 0);
    QVERIFY(hasTimestampStrip(events.images.last()));
    session.stopWebcam();
    QVERIFY(session.wait(2000));
}

void TestWorkThread::startFailures_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<int>("readFailsFrom");
    QTest::addColumn<QStringList>("milestones");

    QTest::newRow("source cannot be opened")
        << true << -1 << QStringList { QStringLiteral("webcamError") };
    QTest::newRow("first read fails")
        << false << 0
        << QStringList { QStringLiteral("webcamStarted"), QStringLiteral("webcamError") };
}

void TestWorkThread::startFailures()
{
    QFETCH(bool, openFails);
    QFETCH(int, readFailsFrom);
    QFETCH(QStringList, milestones);

    WorkThread session;
    session.setFrameSourceFactory(sequenceFactory([=] {
        auto source = std::make_unique<ImageSequenceSource>(solidFrames({ Qt::red }, frameSize));
        source->setOpenFails(openFails);
        source->setReadFailsFrom(readFailsFrom);
        return source;
    }));
    SessionEvents events(session);
    session.startWebcam(testConfig());
    QTRY_COMPARE(events.count("webcamError"), 1);
    QVERIFY(session.wait(2000));
    QCOMPARE(events.milestones(), milestones);
    QCOMPARE(events.count("renderedImage"), 0);
}

void TestWorkThread::readsFailingForALimitEndTheRun()
{
    QTemporaryDir saveDir;
    auto reads = std::make_shared<std::atomic_int>(0);
    WorkThread session;
    session.setFrameSourceFactory([reads](int) -> std::unique_ptr<FrameSource> {
        return std::make_unique<CountingSource>(reads, 4, frameSize);
    });
    SessionEvents events(session);

    CaptureConfig config = testConfig(saveDir.path());
    config.sourceLostAfterMs = 600;
    QElapsedTimer clock;
    clock.start();
    session.startWebcam(config);
    QTRY_COMPARE_WITH_TIMEOUT(events.count("webcamError"), 1, 8000);
    QVERIFY(clock.elapsed() >= 600);
    QVERIFY(session.wait(2000));
    QCOMPARE(events.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("webcamError") }));
    QVERIFY(events.count("renderedImage") >= 1);
    // Paced at 25 fps while failing: a few dozen reads, not a spin.
    QVERIFY2(reads->load() < 100, qPrintable(QString::number(reads->load())));
    QVERIFY(QDir(saveDir.path()).entryList(QDir::Files).isEmpty());
}

void TestWorkThread::fileEndsWithSourceFinished()
{
    WorkThread session;
    session.setFrameSourceFactory(numberedFile(12));
    SessionEvents events(session);
    session.startWebcam(testConfig());
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(session.wait(2000));
    QCOMPARE(events.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("sourceFinished") }));
    // The view may skip frames it was too slow for, but never goes back, and
    // the last one it sees is the file's last.
    QVERIFY(!events.images.isEmpty());
    for (int i = 1; i < events.images.size(); ++i)
        QVERIFY(frameIndex(events.images.at(i)) > frameIndex(events.images.at(i - 1)));
    QCOMPARE(frameIndex(events.images.last()), 11);
}

void TestWorkThread::latestFrameWinsOverASlowView()
{
    WorkThread session;
    session.setFrameSourceFactory(numberedFile(20));
    SessionEvents events(session);
    CaptureConfig config = testConfig();
    config.motionDetection = true;
    session.startWebcam(config);
    // The view does not get to run while the whole file is read.
    QVERIFY(session.wait(5000));
    QCoreApplication::processEvents();

    // One picture of each kind waited for the view: the newest, not a queue of twenty.
    QCOMPARE(events.count("renderedImage"), 1);
    QCOMPARE(events.count("renderedImageM"), 1);
    QCOMPARE(frameIndex(events.images.first()), 19);
    QCOMPARE(events.count("sourceFinished"), 1);
}

void TestWorkThread::spySavesStampedPicturesAndPublishesNothing()
{
    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(fileWithMotionAt(40, { 15, 16, 30 }));
    SessionEvents events(session);
    CaptureConfig config = testConfig(saveDir.path());
    config.threshold = 20;
    session.startSpy(config);
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(session.wait(2000));

    QCOMPARE(events.count("renderedImage"), 0);
    QCOMPARE(events.count("renderedImageM"), 0);
    // Motion at 1.5 s and at 3.0 s, more than the one-second interval apart.
    QCOMPARE(events.count("motion"), 2);
    QCOMPARE(events.count("pictureSaved"), 2);
    QCOMPARE(session.picturesSaved(), 2);
    for (const QString& path : qAsConst(events.saved)) {
        QVERIFY2(
            QRegularExpression(
                QStringLiteral(
                    "/snapshot__\\d{4}_\\d{2}_\\d{2}__\\d{2}_\\d{2}_\\d{2}_\\d{3}(-\\d+)?\\.png$"))
                .match(path)
                .hasMatch(),
            qPrintable(path));
        QVERIFY(hasTimestampStrip(QImage(path)));
    }
    // pictureSaved came before sourceFinished.
    QCOMPARE(events.milestones().last(), QStringLiteral("sourceFinished"));
}

void TestWorkThread::motionPictureShowsTheFrameThatMoved()
{
    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(fileWithMotionAt(30, { 15, 16 }));
    SessionEvents events(session);
    CaptureConfig config = testConfig(saveDir.path());
    config.motionDetection = true;
    config.saveOnMotion = true;
    config.threshold = 20;
    session.startWebcam(config);
    QTRY_COMPARE(events.count("sourceFinished"), 1);

    QCOMPARE(events.count("motion"), 1);
    QCOMPARE(events.saved.size(), 1);
    const QImage picture(events.saved.first());
    QCOMPARE(picture.pixel(32, 20), qRgb(255, 255, 255));
}

void TestWorkThread::minimumMovingArea_data()
{
    // The square of fileWithMotionAt() covers a quarter of the picture.
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("motions");

    QTest::newRow("default 5%: the square counts") << 5.0 << 1;
    QTest::newRow("20%: still counts") << 20.0 << 1;
    QTest::newRow("30%: too small") << 30.0 << 0;
}

void TestWorkThread::minimumMovingArea()
{
    QFETCH(double, percent);
    QFETCH(int, motions);

    WorkThread session;
    session.setFrameSourceFactory(fileWithMotionAt(30, { 15, 16 }));
    SessionEvents events(session);
    CaptureConfig config = testConfig();
    config.motionDetection = true;
    config.threshold = 20;
    config.minAreaPercent = percent;
    session.startWebcam(config);
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QCOMPARE(events.count("motion"), motions);
}

void TestWorkThread::motionRecordingLastsItsTimeOfFootage()
{
    // At 10 fps a square shows at 1.5 s; the recording runs from that frame
    // until 2 s of footage later, however fast the file is read.
    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(fileWithMotionAt(60, { 15, 16 }));
    SessionEvents events(session);
    CaptureConfig config = testConfig(saveDir.path());
    config.motionDetection = true;
    config.saveOnMotion = true;
    config.imageCaptureMode = false;
    config.recordAfterMotionMs = 2000;
    config.threshold = 20;
    session.startWebcam(config);
    QTRY_COMPARE(events.count("sourceFinished"), 1);

    QCOMPARE(events.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("motion"),
            QStringLiteral("recordingStarted"), QStringLiteral("recordingStopped"),
            QStringLiteral("sourceFinished") }));
    QCOMPARE(session.recordingsSaved(), 1);
    const QString video = events.saved.first();
    QVERIFY(QRegularExpression(QStringLiteral("/vid\\d{4}T\\d{6}(-\\d+)?\\.avi$"))
                .match(video)
                .hasMatch());
    QCOMPARE(countFrames(video), 20);
    // It begins with the frame that moved.
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat first;
    QVERIFY(capture.read(first));
    QVERIFY(first.at<cv::Vec3b>(20, 32)[1] > 200);
}

void TestWorkThread::motionRecordingBeginsWithThePreRoll_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<int>("moving");
    QTest::addColumn<int>("first");

    const qint64 roomy = 256LL * 1024 * 1024;
    const qint64 frameBytes = frameSize.width() * frameSize.height() * 3;
    QTest::newRow("none: begins with the frame that moved") << 0 << roomy << 22 << 22;
    QTest::newRow("1 s: the 10 frames before the motion") << 1 << roomy << 22 << 12;
    QTest::newRow("2 s, with 1.5 s of footage before the motion") << 2 << roomy << 15 << 0;
    QTest::newRow("2 s, memory for 5 frames") << 2 << 5 * frameBytes << 22 << 17;
}

void TestWorkThread::motionRecordingBeginsWithThePreRoll()
{
    QFETCH(int, seconds);
    QFETCH(qint64, memory);
    QFETCH(int, moving);
    QFETCH(int, first);

    // 10 fps; the recording runs until 0.5 s after the motion, so its last
    // frame is the fifth from the one that moved, whatever the pre-roll.
    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(numberedFileWithMotionAt(30, { moving, moving + 1 }));
    SessionEvents events(session);
    CaptureConfig config = testConfig(saveDir.path());
    config.motionDetection = true;
    config.saveOnMotion = true;
    config.imageCaptureMode = false;
    config.recordAfterMotionMs = 500;
    config.threshold = 20;
    config.preRollSeconds = seconds;
    config.preRollMaxBytes = memory;
    session.startWebcam(config);
    QTRY_COMPARE(events.count("sourceFinished"), 1);

    QCOMPARE(events.count("motion"), 1);
    QCOMPARE(session.recordingsSaved(), 1);
    const QList<int> indices = recordedIndices(events.saved.first());
    QList<int> expected;
    for (int i = first; i < moving + 5; ++i)
        expected << i;
    QCOMPARE(indices, expected);
}

void TestWorkThread::snapshot_data()
{
    QTest::addColumn<bool>("timestamp");
    QTest::addColumn<bool>("flip");

    QTest::newRow("plain") << false << false;
    QTest::newRow("timestamp on") << true << false;
    QTest::newRow("mirrored") << false << true;
}

void TestWorkThread::snapshot()
{
    QFETCH(bool, timestamp);
    QFETCH(bool, flip);

    QTemporaryDir saveDir;
    WorkThread session;
    // Red at the top left, blue at the top right: a mirrored picture swaps
    // them. Black below, where the timestamp strip goes.
    QImage halves(frameSize, QImage::Format_RGB888);
    halves.fill(Qt::black);
    {
        QPainter painter(&halves);
        painter.fillRect(QRect(0, 0, 32, 8), Qt::red);
        painter.fillRect(QRect(32, 0, 32, 8), Qt::blue);
    }
    session.setFrameSourceFactory(sequenceFactory(
        [halves] { return std::make_unique<ImageSequenceSource>(QList<QImage> { halves }); }));
    SessionEvents events(session);
    QVERIFY(!session.saveFrameImage());

    CaptureConfig config = testConfig(saveDir.path());
    config.timestamp = timestamp;
    config.flip = flip;
    session.startWebcam(config);
    QTRY_VERIFY(!events.images.isEmpty());
    // Asked for while the session keeps replacing its picture.
    for (int i = 0; i < 3; ++i)
        QVERIFY(session.saveFrameImage());
    QTRY_COMPARE(events.count("pictureSaved"), 3);
    session.stopWebcam();
    QVERIFY(session.wait(2000));

    // Three files within a few milliseconds: distinct names, none overwritten.
    QCOMPARE(QDir(saveDir.path()).entryList({ QStringLiteral("*.png") }).size(), 3);
    for (const QString& path : qAsConst(events.saved)) {
        const QImage saved(path);
        QCOMPARE(saved.size(), frameSize);
        QCOMPARE(hasTimestampStrip(saved), timestamp);
        QCOMPARE(saved.pixel(2, 2), flip ? qRgb(0, 0, 255) : qRgb(255, 0, 0));
    }
}

void TestWorkThread::fullDiskIsReportedOnceAndSavingResumes()
{
    QTemporaryDir saveDir;
    FakeSaveFileSystem disk;
    WorkThread session;
    session.setSaveFileSystem(disk);
    session.setFrameSourceFactory(colourLoop());
    SessionEvents events(session);
    session.startWebcam(testConfig(saveDir.path()));
    QTRY_VERIFY(!events.images.isEmpty());
    const auto everyFile
        = [&saveDir] { return QDir(saveDir.path()).entryList(QDir::Files | QDir::Hidden); };

    disk.failWritesAfter(10, ENOSPC);
    for (int i = 0; i < 3; ++i)
        QVERIFY(session.saveFrameImage());
    QTRY_COMPARE(session.savesFailed(), 3);
    // Told once, counted every time, and nothing half-written is left.
    QCOMPARE(events.count("saveFailed"), 1);
    QVERIFY2(events.failures.first().endsWith(QStringLiteral("No space left on device")),
        qPrintable(events.failures.first()));
    QCOMPARE(session.lastSaveFailure(), QStringLiteral("No space left on device"));
    QCOMPARE(everyFile(), QStringList());
    QCOMPARE(session.picturesSaved(), 0);

    // Space comes back: saving goes on, and a later failure is news again.
    disk.failWritesAfter(-1);
    QVERIFY(session.saveFrameImage());
    QTRY_COMPARE(session.picturesSaved(), 1);
    QCOMPARE(everyFile().size(), 1);
    disk.failWritesAfter(0, ENOSPC);
    QVERIFY(session.saveFrameImage());
    QTRY_COMPARE(events.count("saveFailed"), 2);
    QCOMPARE(session.savesFailed(), 4);

    session.stopWebcam();
    QVERIFY(session.wait(2000));
}

void TestWorkThread::aFileWaitsForASlowDiskInsteadOfDroppingPictures()
{
    // Twelve moments of motion 1.2 s apart, and a disk that holds the first
    // picture until the test lets it go: more pictures than the writer queues.
    QList<int> moving;
    for (int k = 0; k < 12; ++k)
        moving << 15 + 12 * k;
    QTemporaryDir saveDir;
    FakeSaveFileSystem disk;
    QSemaphore diskFree;
    disk.pauseWriteAfter(0, [&diskFree] { diskFree.acquire(); });
    WorkThread session;
    // Let go of the disk even when a check fails, before the session ends.
    const auto freeTheDisk = qScopeGuard([&diskFree] { diskFree.release(100); });
    session.setSaveFileSystem(disk);
    session.setFrameSourceFactory(fileWithMotionAt(160, moving));
    SessionEvents events(session);
    CaptureConfig config = testConfig(saveDir.path());
    config.motionDetection = true;
    config.saveOnMotion = true;
    config.threshold = 20;
    session.startWebcam(config);

    // One picture being written and a full queue: the next motion is signalled
    // before its picture is handed over, and that picture must wait, not go.
    QTRY_VERIFY(events.count("motion") >= PictureWriter::maxQueued + 2);
    QCOMPARE(session.savesFailed(), 0);
    diskFree.release();
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QCOMPARE(events.count("motion"), moving.size());
    QCOMPARE(session.picturesSaved(), moving.size());
    QCOMPARE(session.savesFailed(), 0);
}

QTEST_MAIN(TestWorkThread)
#include "tst_workthread.moc"
