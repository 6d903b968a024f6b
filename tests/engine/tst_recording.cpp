/*
 * Tests how WorkThread writes recordings: the file name, codec, frame rate and frame size, name
 * clashes, an unwritable folder and a relative folder. Each test clears a temporary settings store
 * and gives the worker a temporary save folder. Where frames are needed, it also gives the worker
 * an image sequence source. The written AVI files are then read back with OpenCV. A second start
 * while a file is open opens no new file, and the end of a run closes the file.
 */
#include "enginetestsupport.h"
#include "settings.h"
#include "workthread.h"

#include <QtTest>

#include <QDate>
#include <QTemporaryDir>
#include <QTime>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Stored as the recorded video size in most tests; the frames read back are checked against it.
const QSize frameSize(160, 120);

// Lists only .avi files, sorted by name, so the earlier and blocking files the tests make
// elsewhere do not count.
QStringList recordings(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.avi") }, QDir::Files, QDir::Name);
}

// Grey levels 20, 30, 40 and on, 10 apart, so that read-back frames can be matched to their place
// in spite of lossy compression; 20 colours end at 210.
QList<QColor> greyRamp(int count)
{
    QList<QColor> colours;
    for (int i = 0; i < count; ++i)
        colours << QColor(20 + i * 10, 20 + i * 10, 20 + i * 10);
    return colours;
}

} // namespace

class TestRecording : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void recordingReadsBack();
    void sizeOfTheLastFrameWhenNoneIsStored();
    void framesOfAnotherSizeAreScaledToTheFile();
    void nameClashGetsACounter();
    void unwritableFolderLeavesRecordingRequested();
    void missingRelativeFolderIsCreatedOnce();

private:
    QTemporaryDir storeDir;
};

void TestRecording::initTestCase()
{
    QVERIFY(storeDir.isValid());
    useTemporarySettingsStore(storeDir.path());
}

void TestRecording::init()
{
    // Each test starts from an empty store, so sizes and frame rates set by one test do not carry
    // over to the next.
    clearSettingsStore();
}

void TestRecording::recordingReadsBack()
{
    Settings::instance()->setRecordedVideoSize(frameSize);
    const QList<QColor> colours = greyRamp(20);
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setSavePath(saveDir.path());
    worker.setFrameSourceFactory(sequenceFactory([&colours] {
        return std::make_unique<ImageSequenceSource>(solidFrames(colours, frameSize), false, false);
    }));
    Recorder recorder(worker);

    // Asked twice: one file.
    worker.startRecording();
    worker.startRecording();
    // The file is opened at the first start, before any frame has arrived.
    QCOMPARE(worker.recordingsOpened(), 1);
    QCOMPARE(recordings(saveDir.path()).size(), 1);

    worker.startSpy(0, 255);
    QTRY_COMPARE(recorder.count("sourceFinished"), 1);
    // Waits for the worker thread to end so that the file is complete before it is read.
    QVERIFY(worker.wait(2000));
    // The end of the run closed the file; further stops change nothing.
    worker.stopRecording();
    worker.stopRecording();
    QCOMPARE(worker.recordingsOpened(), 1);

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    // Names are vid, then month and day, T, then hours, minutes and seconds, the same pattern
    // nameClashGetsACounter builds.
    QVERIFY(QRegularExpression(QStringLiteral("^vid\\d{4}T\\d{6}\\.avi$"))
                .match(files.first())
                .hasMatch());
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    QCOMPARE(static_cast<int>(video.get(cv::CAP_PROP_FOURCC)),
        cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
    // 25 fps is expected here, where the cleared store sets no frame-rate limit.
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 25.0);
    cv::Mat frame;
    int index = 0;
    while (video.read(frame)) {
        QCOMPARE(frame.cols, frameSize.width());
        QCOMPARE(frame.rows, frameSize.height());
        QVERIFY(index < colours.size());
        // Lossy, but each frame keeps its own grey level, in order.
        const double mean = cv::mean(frame)[0];
        // The mean of each frame must lie within 6 of its own level; with levels 10 apart, a frame
        // two places off cannot pass.
        QVERIFY2(qAbs(mean - colours.at(index).red()) < 6,
            qPrintable(QStringLiteral("frame %1 mean %2").arg(index).arg(mean)));
        ++index;
    }
    // Every frame of the ramp is in the file, none dropped and none added.
    QCOMPARE(index, colours.size());
}

void TestRecording::sizeOfTheLastFrameWhenNoneIsStored()
{
    const QSize small(96, 64);
    // The file's frame rate is expected to follow this limit, 15 fps.
    Settings::instance()->setLimitFps(15);
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setSavePath(saveDir.path());
    worker.setFrameSourceFactory(sequenceFactory([small] {
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::gray, Qt::darkGray }, small));
    }));
    Recorder recorder(worker);
    // Spy mode takes the frame rate from the store as well.
    worker.startSpy(0, 255);
    // Lets frames arrive before recording starts, so that the worker has seen the 96x64 size by
    // then.
    QTRY_VERIFY(recorder.count("renderedImage") >= 2);
    worker.startRecording();
    // Waits for several more frames so that the file holds at least one.
    QTRY_VERIFY(recorder.count("renderedImage") >= 8);
    worker.stopRecording();
    // This run is stopped explicitly instead of waiting for sourceFinished.
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    QVERIFY(video.read(frame));
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 15.0);
    QCOMPARE(frame.cols, small.width());
    QCOMPARE(frame.rows, small.height());
}

void TestRecording::framesOfAnotherSizeAreScaledToTheFile()
{
    // A camera may ignore the size asked for; OpenCV's writer would silently
    // drop every frame of another size and leave an empty recording.
    Settings::instance()->setRecordedVideoSize(frameSize);
    const QSize delivered(96, 64);
    const QList<QColor> colours = greyRamp(10);
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setSavePath(saveDir.path());
    worker.setFrameSourceFactory(sequenceFactory([&colours, delivered] {
        return std::make_unique<ImageSequenceSource>(solidFrames(colours, delivered), false, false);
    }));
    Recorder recorder(worker);
    // Recording is asked for before the run, so the file takes the stored 160x120 size while the
    // source delivers 96x64.
    worker.startRecording();
    worker.startSpy(0, 255);
    QTRY_COMPARE(recorder.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    int index = 0;
    while (video.read(frame)) {
        QCOMPARE(frame.cols, frameSize.width());
        QCOMPARE(frame.rows, frameSize.height());
        // Scaling a solid frame keeps its grey level, so the same tolerance as for unscaled frames
        // holds.
        QVERIFY(qAbs(cv::mean(frame)[0] - colours.at(index).red()) < 6);
        ++index;
    }
    QCOMPARE(index, colours.size());
}

void TestRecording::nameClashGetsACounter()
{
    Settings::instance()->setRecordedVideoSize(frameSize);
    QTemporaryDir saveDir;
    // Earlier recordings under every name the next few seconds can give.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    // Names for now, now + 1 s and now + 2 s, so the plain name is already taken in whichever of
    // those seconds the two starts fall.
    for (int second = 0; second < 3; ++second) {
        const QDateTime when = now.addSecs(second);
        const QString name = QStringLiteral("vid") + when.date().toString(QStringLiteral("MMdd"))
            + QLatin1Char('T') + when.time().toString(QStringLiteral("hhmmss"))
            + QStringLiteral(".avi");
        QFile file(saveDir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier");
        earlier << name;
    }

    WorkThread worker;
    worker.setSavePath(saveDir.path());
    // Two recordings in quick succession without frames; each must pick a free name.
    for (int i = 0; i < 2; ++i) {
        worker.startRecording();
        worker.stopRecording();
    }
    QCOMPARE(worker.recordingsOpened(), 2);

    const QStringList files = recordings(saveDir.path());
    // The three earlier files plus the two new ones.
    QCOMPARE(files.size(), 5);
    for (const QString& name : earlier) {
        QFile file(saveDir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The earlier files still hold their own contents, so none was overwritten.
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    }
    // New files carry -1 or -2 before the extension.
    const QRegularExpression counted(QStringLiteral("^vid\\d{4}T\\d{6}-[12]\\.avi$"));
    int withCounter = 0;
    for (const QString& name : files)
        withCounter += counted.match(name).hasMatch();
    QCOMPARE(withCounter, 2);
}

void TestRecording::unwritableFolderLeavesRecordingRequested()
{
    Settings::instance()->setRecordedVideoSize(frameSize);
    QTemporaryDir saveDir;
    // A folder below a plain file can never be made, not even by root.
    const QString blocker = saveDir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    WorkThread worker;
    // A folder below a regular file cannot be created, so opening the recording fails.
    worker.setSavePath(blocker + QStringLiteral("/videos"));
    worker.startRecording();
    QCOMPARE(worker.recordingsOpened(), 0);

    // Still requested: another start does nothing, even with a good folder.
    worker.setSavePath(saveDir.path());
    worker.startRecording();
    QCOMPARE(worker.recordingsOpened(), 0);
    QVERIFY(recordings(saveDir.path()).isEmpty());

    // A stop leaves the requested state; the next start opens a file.
    worker.stopRecording();
    worker.startRecording();
    // After the stop, the good folder set earlier is used.
    QCOMPARE(worker.recordingsOpened(), 1);
    worker.stopRecording();
    QCOMPARE(recordings(saveDir.path()).size(), 1);
}

void TestRecording::missingRelativeFolderIsCreatedOnce()
{
    Settings::instance()->setRecordedVideoSize(frameSize);
    QTemporaryDir workDir;
    const QString previous = QDir::currentPath();
    // The relative save path is resolved against the current directory, which is moved into a
    // temporary folder for this test.
    QVERIFY(QDir::setCurrent(workDir.path()));
    WorkThread worker;
    worker.setSavePath(QStringLiteral("videos"));
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::gray }, frameSize), false, false);
    }));
    Recorder recorder(worker);
    worker.startRecording();
    worker.startSpy(0, 255);
    QTRY_COMPARE(recorder.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));
    // Restores the directory once the worker has finished with the relative path.
    QDir::setCurrent(previous);

    const QDir videos(workDir.filePath(QStringLiteral("videos")));
    QCOMPARE(recordings(videos.path()).size(), 1);
    // No nested videos/videos folder exists, so the relative path was resolved once, not a second
    // time inside itself.
    QVERIFY(!videos.exists(QStringLiteral("videos")));
}

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
