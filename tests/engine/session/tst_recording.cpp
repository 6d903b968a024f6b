/*
 * These tests run a WorkThread on scripted frame sources, or on one media file, and drive it with
 * startWebcam, startRecording, stopRecording and stopWebcam. Then they open the .avi files it
 * wrote into a temporary folder with OpenCV's FFmpeg backend. SessionEvents counts the worker's
 * signals, so each test can wait with QTRY for a milestone and then for the thread itself before
 * any file is read. The checks cover the number of files, their names, codec, frame rate, frame
 * size and the grey level of every frame in order. Recording may be asked for before the webcam
 * starts, and signal counts keep adding up across runs of one worker.
 */
#include "enginetestsupport.h"
#include "workthread.h"

#include <QtTest>

#include <QDate>
#include <QTemporaryDir>
#include <QTime>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Frame size given as recordingSize in several tests, and the size each decoded frame must have.
const QSize frameSize(160, 120);

// Lists only .avi files, sorted by name, so other files in the folder, such as the blocking file
// or the .mkv source, are not counted.
QStringList recordings(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.avi") }, QDir::Files, QDir::Name);
}

// Levels 20, 30, 40 and so on, 10 apart. This is more than the tolerance of 6 used when frames are
// checked, so a dropped, doubled or swapped frame fails the check.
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
    void recordingReadsBack();
    void sizeOfTheLastFrameWhenNoneIsStored();
    void framesOfAnotherSizeAreScaledToTheFile();
    void nameClashGetsACounter();
    void unwritableFolderIsReported();
    void missingRelativeFolderIsCreatedOnce();
    void variableRateFootageKeepsItsTiming();
};

void TestRecording::recordingReadsBack()
{
    const QList<QColor> colours = greyRamp(20);
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([&colours] {
        return std::make_unique<ImageSequenceSource>(solidFrames(colours, frameSize), false, false);
    }));
    SessionEvents events(worker);

    // Asked for before the start, and twice: one file from the first frame on.
    worker.startRecording();
    worker.startRecording();
    CaptureConfig config = testConfig(saveDir.path());
    config.recordingSize = frameSize;
    worker.startWebcam(config);
    // Sources built with these arguments end by themselves, and the test waits for that end and
    // then for the thread before it reads the file.
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));
    // The end of the run closed the file; further stops change nothing.
    worker.stopRecording();
    worker.stopRecording();
    // Two starts and two stops still give one saved file.
    QCOMPARE(worker.recordingsSaved(), 1);
    QCOMPARE(events.milestones(),
        (QStringList { QStringLiteral("webcamStarted"), QStringLiteral("recordingStarted"),
            QStringLiteral("recordingStopped"), QStringLiteral("sourceFinished") }));

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    // The name is "vid", month and day, "T", then hours, minutes and seconds.
    QVERIFY(QRegularExpression(QStringLiteral("^vid\\d{4}T\\d{6}\\.avi$"))
                .match(files.first())
                .hasMatch());
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    QCOMPARE(static_cast<int>(video.get(cv::CAP_PROP_FOURCC)),
        cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
    // With no frame limit set here, the file's rate is 25 fps; the next test sets limitFps to 15
    // and expects 15.
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 25.0);
    cv::Mat frame;
    int index = 0;
    while (video.read(frame)) {
        QCOMPARE(frame.cols, frameSize.width());
        QCOMPARE(frame.rows, frameSize.height());
        QVERIFY(index < colours.size());
        // Lossy, but each frame keeps its own grey level, in order.
        const double mean = cv::mean(frame)[0];
        QVERIFY2(qAbs(mean - colours.at(index).red()) < 6,
            qPrintable(QStringLiteral("frame %1 mean %2").arg(index).arg(mean)));
        ++index;
    }
    // Every delivered frame was written exactly once.
    QCOMPARE(index, colours.size());
}

// No recordingSize is set here, so the file must take the size of the frames last shown: 96×64,
// not frameSize.
void TestRecording::sizeOfTheLastFrameWhenNoneIsStored()
{
    const QSize small(96, 64);
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([small] {
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::gray, Qt::darkGray }, small));
    }));
    SessionEvents events(worker);
    CaptureConfig config = testConfig(saveDir.path());
    config.limitFps = 15;
    worker.startWebcam(config);
    // Two rendered frames make sure a frame has been shown before the recording begins.
    QTRY_VERIFY(events.count("renderedImage") >= 2);
    worker.startRecording();
    QTRY_COMPARE(events.count("recordingStarted"), 1);
    const int before = events.count("renderedImage");
    // Four more frames while recording leave at least one frame to read back.
    QTRY_VERIFY(events.count("renderedImage") >= before + 4);
    worker.stopRecording();
    QTRY_COMPARE(events.count("recordingStopped"), 1);
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    QVERIFY(video.read(frame));
    // The file's rate follows limitFps.
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 15.0);
    QCOMPARE(frame.cols, small.width());
    QCOMPARE(frame.rows, small.height());
}

void TestRecording::framesOfAnotherSizeAreScaledToTheFile()
{
    // A camera may ignore the size asked for; OpenCV's writer would silently
    // drop every frame of another size and leave an empty recording.
    const QSize delivered(96, 64);
    const QList<QColor> colours = greyRamp(10);
    QTemporaryDir saveDir;
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([&colours, delivered] {
        return std::make_unique<ImageSequenceSource>(solidFrames(colours, delivered), false, false);
    }));
    SessionEvents events(worker);
    worker.startRecording();
    CaptureConfig config = testConfig(saveDir.path());
    // 160×120 is asked for while 96×64 arrives; every frame must come out at 160×120 and none may
    // be lost.
    config.recordingSize = frameSize;
    worker.startWebcam(config);
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    int index = 0;
    while (video.read(frame)) {
        QCOMPARE(frame.cols, frameSize.width());
        QCOMPARE(frame.rows, frameSize.height());
        QVERIFY(qAbs(cv::mean(frame)[0] - colours.at(index).red()) < 6);
        ++index;
    }
    QCOMPARE(index, colours.size());
}

void TestRecording::nameClashGetsACounter()
{
    QTemporaryDir saveDir;
    // Earlier recordings under every name the next few seconds can give.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    // This takes the names for now and for the next two seconds, so recordings started during the
    // test collide with them.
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
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(solidFrames({ Qt::gray }, frameSize));
    }));
    SessionEvents events(worker);
    worker.startWebcam(testConfig(saveDir.path()));
    for (int i = 1; i <= 2; ++i) {
        worker.startRecording();
        QTRY_COMPARE(events.count("recordingStarted"), i);
        worker.stopRecording();
        QTRY_COMPARE(events.count("recordingStopped"), i);
    }
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));
    QCOMPARE(worker.recordingsSaved(), 2);

    const QStringList files = recordings(saveDir.path());
    // The three earlier files plus two new ones.
    QCOMPARE(files.size(), 5);
    for (const QString& name : earlier) {
        QFile file(saveDir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The earlier files still hold their own bytes, so nothing was overwritten.
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    }
    // Both new files got a counter, -1 or -2, after the timestamp.
    const QRegularExpression counted(QStringLiteral("^vid\\d{4}T\\d{6}-[12]\\.avi$"));
    int withCounter = 0;
    for (const QString& name : files)
        withCounter += counted.match(name).hasMatch();
    QCOMPARE(withCounter, 2);
}

void TestRecording::unwritableFolderIsReported()
{
    QTemporaryDir saveDir;
    // A folder below a plain file can never be made, not even by root.
    const QString blocker = saveDir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(solidFrames({ Qt::gray }, frameSize));
    }));
    SessionEvents events(worker);
    // The save folder lies below the plain file.
    worker.startWebcam(testConfig(blocker + QStringLiteral("/videos")));
    worker.startRecording();
    QTRY_COMPARE(events.count("saveFailed"), 1);
    // The view is told that nothing records, and nothing is counted as saved.
    QTRY_COMPARE(events.count("recordingStopped"), 1);
    // The one entry in events.saved is empty, so no file is named for the failed attempt.
    QCOMPARE(events.saved, QStringList { QString() });
    QCOMPARE(events.count("recordingStarted"), 0);
    QCOMPARE(worker.recordingsSaved(), 0);
    QCOMPARE(worker.savesFailed(), 1);
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));

    // The next run, into a good folder, records.
    worker.startWebcam(testConfig(saveDir.path()));
    worker.startRecording();
    // recordingStarted is 1 because the failed run never emitted it, while recordingStopped
    // reaches 2 because that run emitted it once.
    QTRY_COMPARE(events.count("recordingStarted"), 1);
    worker.stopRecording();
    QTRY_COMPARE(events.count("recordingStopped"), 2);
    worker.stopWebcam();
    QVERIFY(worker.wait(2000));
    QCOMPARE(recordings(saveDir.path()).size(), 1);
}

void TestRecording::missingRelativeFolderIsCreatedOnce()
{
    QTemporaryDir workDir;
    const QString previous = QDir::currentPath();
    // The relative folder "videos" is resolved inside the temporary directory.
    QVERIFY(QDir::setCurrent(workDir.path()));
    WorkThread worker;
    worker.setFrameSourceFactory(sequenceFactory([] {
        return std::make_unique<ImageSequenceSource>(
            solidFrames({ Qt::gray }, frameSize), false, false);
    }));
    SessionEvents events(worker);
    worker.startRecording();
    worker.startWebcam(testConfig(QStringLiteral("videos")));
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));
    // The current directory is put back before the results are checked.
    QDir::setCurrent(previous);

    const QDir videos(workDir.filePath(QStringLiteral("videos")));
    QCOMPARE(recordings(videos.path()).size(), 1);
    // The relative path was resolved only once, so no nested videos/videos exists.
    QVERIFY(!videos.exists(QStringLiteral("videos")));
}

void TestRecording::variableRateFootageKeepsItsTiming()
{
    QTemporaryDir saveDir;
    const QString video = saveDir.filePath(QStringLiteral("variable.mkv"));
    // Skipped when the variable-rate source cannot be made.
    if (!writeVariableRateVideo(video))
        QSKIP("needs ffmpeg to make a variable-rate video");
    WorkThread worker;
    // The factory ignores its int argument and opens the same file each time.
    worker.setFrameSourceFactory([video](int) { return makeMediaSource(video); });
    SessionEvents events(worker);
    worker.startRecording();
    worker.startWebcam(testConfig(saveDir.path()));
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QVERIFY(worker.wait(2000));

    const QStringList files = recordings(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture recorded(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(recorded.isOpened());
    const double fps = recorded.get(cv::CAP_PROP_FPS);
    QVERIFY(fps > 0.0);
    // It lasts as long as the footage (5.9 s to its last frame), not fifteen
    // frames' worth at the recording's rate, and each moment shows the frame
    // that was showing then (each source frame has a grey level of its own).
    const QList<double> times = variableRateTimes();
    QList<int> sourceGreys;
    cv::VideoCapture original(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (original.read(frame))
        sourceGreys << int(cv::mean(frame)[0]);
    QCOMPARE(sourceGreys.size(), times.size());
    QList<int> greys;
    while (recorded.read(frame))
        greys << int(cv::mean(frame)[0]);
    // One frame for time 0 plus one per 1/fps up to the last source time. At 25 fps, 5.9 × 25 =
    // 147.5, which rounds to 148, so 149 frames are expected.
    QCOMPARE(greys.size(), qRound(times.last() * fps) + 1);
    for (int i = 0; i < greys.size(); ++i) {
        const double at = i / fps;
        int source = 0;
        // The source frame shown at time `at` is the last one whose timestamp is not after it;
        // 1e-6 absorbs rounding in i / fps.
        while (source + 1 < times.size() && times.at(source + 1) <= at + 1e-6)
            ++source;
        QVERIFY2(qAbs(greys.at(i) - sourceGreys.at(source)) < 6,
            qPrintable(QStringLiteral("recorded frame %1 (%2 s): grey %3, source frame %4: %5")
                           .arg(i)
                           .arg(at)
                           .arg(greys.at(i))
                           .arg(source)
                           .arg(sourceGreys.at(source))));
    }
}

QTEST_MAIN(TestRecording)
#include "tst_recording.moc"
