// SPDX-License-Identifier: GPL-2.0-or-later
#include "captureconfig.h"
#include "enginetestsupport.h"
#include "fakesavefilesystem.h"
#include "picturewriter.h"
#include "workthread.h"

#include <QtTest>

#include <QPainter>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <atomic>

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

/** A file at 10 fps of @p count frames with motion in the frames @p moving. */
FrameSourceFactory fileWithMotionAt(int count, const QList<int>& moving)
{
    const QList<QImage> frames = framesWithMotionAt(count, moving);
    return sequenceFactory(
        [frames] { return std::make_unique<ImageSequenceSource>(frames, false, false, 10.0); });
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


    void sourceIsOpenedWithTheConfiguration();

    void stopOnIdleSession();
    void startStopStartAgain();
    void newConfigurationBetweenRuns();
    void startFailures_data();
    void startFailures();
    void readsFailingForALimitEndTheRun();
    void fileEndsWithSourceFinished();
    void latestFrameWinsOverASlowView();
    void recordRequestsBeforeTheStart();
    void snapshot_data();
    void snapshot();
    void fullDiskIsReportedOnceAndSavingResumes();
    void aFileWaitsForASlowDiskInsteadOfDroppingPictures();
};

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

void TestWorkThread::recordRequestsBeforeTheStart()
{
    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(numberedFile(20));
    SessionEvents events(session);

    // Asked for before the start, and twice: one file from the first frame on.
    session.startRecording();
    session.startRecording();
    session.startWebcam(testConfig(saveDir.path()));
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(session.wait(2000));
    QVERIFY(!session.isRecording());
    // The end of the run closed the file; further stops change nothing.
    session.stopRecording();
    session.stopRecording();
    QCOMPARE(session.recordingsSaved(), 1);
    QCOMPARE(events.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("recordingStarted"),
            QStringLiteral("recordingStopped"), QStringLiteral("sourceFinished") }));
    QCOMPARE(countFrames(events.saved.first()), 20);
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
    config.detectionThreshold = 20;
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
