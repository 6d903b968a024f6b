// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedframe.h"
#include "enginetestsupport.h"
#include "framepipeline.h"
#include "framesource.h"
#include "soundtestsupport.h"

#include <QtTest>

#include <QDateTime>
#include <QPainter>
#include <QTemporaryDir>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

using RecordRequest = FramePipeline::RecordRequest;

namespace {

// Most synthetic footage is 64x48; recordings in the scaling tests are asked to be 160x120.
const QSize frameSize(64, 48);
const QSize recordingSize(160, 120);

QStringList recordingsIn(const QString& folder)
{
    // Only .avi files directly in the folder count, sorted by name, so .mp4 files and subfolders
    // are never counted.
    return QDir(folder).entryList({ QStringLiteral("*.avi") }, QDir::Files, QDir::Name);
}

QList<QColor> greyRamp(int count)
{
    // Each frame gets its own grey, 10 levels apart starting at 20; for example greyRamp(3) gives
    // 20, 30, 40, which is why aStartAfterTheLastFrameRecordsIt expects 40 from the last frame.
    QList<QColor> colours;
    for (int i = 0; i < count; ++i)
        colours << QColor(20 + i * 10, 20 + i * 10, 20 + i * 10);
    return colours;
}

/** A file at 10 fps of @p count frames with motion in the frames @p moving. */
Footage fileWithMotionAt(int count, const QList<int>& moving, bool numbered = false)
{
    // The false marks this as a file's frames rather than a camera's; the camera footage in these
    // tests passes true.
    return { framesWithMotionAt(count, moving, numbered, frameSize), 10.0, false };
}

/** Detection and saving on motion, pictures into @p folder. */
CaptureConfig savingOnMotion(const QString& folder)
{
    CaptureConfig config = testConfig(folder);
    config.motionDetection = true;
    config.saveOnMotion = true;
    // A fixed threshold, so the tests that count motions do not depend on the default.
    config.detectionThreshold = 20;
    return config;
}

/** The grey levels of each frame of @p video. */
QList<int> greyLevels(const QString& video)
{
    QList<int> levels;
    // Read back through FFmpeg, the same backend every check in this file uses.
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (capture.read(frame))
        levels << qRound(cv::mean(frame)[0]);
    return levels;
}

} // namespace

// Each test builds its own PipelineEvents and FramePipeline, plays synthetic footage through play,
// playLive or a hand-written loop, and then checks the recorded events and the files left in a
// temporary folder.
class TestFramePipeline : public QObject
{
    Q_OBJECT

private slots:
    void consoleTermsPublishNothingAndStampPictures();
    void motionPictureShowsTheFrameThatMoved();
    void minimumMovingArea_data();
    void minimumMovingArea();
    void detectionSettingsReachTheDetector_data();
    void detectionSettingsReachTheDetector();
    void savedPictureTellsWhatMoved_data();
    void savedPictureTellsWhatMoved();
    void motionRecordingLastsItsTimeOfFootage();
    void motionRecordingBeginsWithThePreRoll_data();
    void motionRecordingBeginsWithThePreRoll();

    void recordingReadsBack();
    void sizeOfTheLastFrameWhenNoneIsStored();
    void framesOfAnotherSizeAreScaledToTheFile();
    void nameClashGetsACounter();
    void unwritableFolderIsReported();
    void missingRelativeFolderIsCreatedOnce();
    void aStartAfterTheLastFrameRecordsIt();
    void variableRateFootageKeepsItsTiming();
    void liveRecordingLastsAsLongAsItRan_data();
    void liveRecordingLastsAsLongAsItRan();
    void mp4RecordingKeepsTheCameraTimes();
    void soundComesWithThePictures_data();
    void soundComesWithThePictures();
};

void TestFramePipeline::consoleTermsPublishNothingAndStampPictures()
{
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    // As the spy console runs: nothing published, the timestamp on, no motion picture.
    CaptureConfig config = savingOnMotion(saveDir.path());
    // With publishFrames off, neither showFrame nor showMotionPicture may reach the view, yet
    // pictures are still saved.
    config.publishFrames = false;
    config.timestamp = true;
    config.disableDisplay = true;
    // Frames 15 and 16 form one motion at 1.5 s and frame 30 a second one at 3.0 s, so two motions
    // and two saved pictures are expected.
    play(pipeline, config, fileWithMotionAt(40, { 15, 16, 30 }));

    QCOMPARE(events.count("showFrame"), 0);
    QCOMPARE(events.count("showMotionPicture"), 0);
    // Motion at 1.5 s and at 3.0 s, more than the one-second interval apart.
    QCOMPARE(
        events.milestones(), (QStringList { "motion", "savePicture", "motion", "savePicture" }));
    // Each base name has the form snapshot__ then year_month_day, two underscores, then
    // hour_minute_second_milliseconds.
    for (const QString& name : qAsConst(events.baseNames)) {
        QVERIFY2(
            QRegularExpression(
                QStringLiteral("^snapshot__\\d{4}_\\d{2}_\\d{2}__\\d{2}_\\d{2}_\\d{2}_\\d{3}$"))
                .match(name)
                .hasMatch(),
            qPrintable(name));
    }
    // A file waits for the disk rather than lose a picture.
    QCOMPARE(events.couldWait, (QList<bool> { true, true }));
    for (const QImage& picture : qAsConst(events.pictures))
        QVERIFY(hasTimestampStrip(picture));
}

void TestFramePipeline::motionPictureShowsTheFrameThatMoved()
{
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    play(pipeline, savingOnMotion(QString()), fileWithMotionAt(30, { 15, 16 }));

    QCOMPARE(events.count("motion"), 1);
    QCOMPARE(events.pictures.size(), 1);
    // The point (32,20) lies in the block that moves, so it must be white in the saved picture.
    QCOMPARE(events.pictures.first().pixel(32, 20), qRgb(255, 255, 255));
    // The picture saved is the one shown.
    QCOMPARE(events.pictures.first(), events.shownFrames.at(15));
}

void TestFramePipeline::minimumMovingArea_data()
{
    // The block of framesWithMotionAt() covers a quarter of the picture.
    QTest::addColumn<double>("percent");
    QTest::addColumn<int>("motions");

    // The 25% block passes thresholds of 5% and 20% but not 30%, so one motion or none is
    // expected.
    QTest::newRow("default 5%: the block counts") << 5.0 << 1;
    QTest::newRow("20%: still counts") << 20.0 << 1;
    QTest::newRow("30%: too small") << 30.0 << 0;
}

void TestFramePipeline::minimumMovingArea()
{
    QFETCH(double, percent);
    QFETCH(int, motions);

    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig();
    config.motionDetection = true;
    config.detectionThreshold = 20;
    config.minMotionAreaPercent = percent;
    play(pipeline, config, fileWithMotionAt(30, { 15, 16 }));
    QCOMPARE(events.count("motion"), motions);
}

void TestFramePipeline::detectionSettingsReachTheDetector_data()
{
    QTest::addColumn<QList<QImage>>("frames"); // 10 fps
    QTest::addColumn<bool>("ignoreLightChanges");
    QTest::addColumn<int>("minMotionFrames");
    QTest::addColumn<int>("motions");

    // A room whose light goes on at 1.5 s: the whole picture 40 grey levels brighter.
    const QSize room(320, 240);
    // Fifteen frames at grey 90, then fifteen at 130: at 10 fps the change lands on frame 15, at
    // 1.5 s.
    const QList<QImage> light = solidFrames(QVector<QColor>(15, QColor(90, 90, 90)).toList()
            + QVector<QColor>(15, QColor(130, 130, 130)).toList(),
        room);
    QTest::newRow("the light goes on: ignored") << light << true << 1 << 0;
    // With ignoreLightChanges off, the same change across the whole picture must count as one
    // motion.
    QTest::newRow("the light goes on: motion when kept") << light << false << 1 << 1;
    // The block shows on one frame only.
    const QList<QImage> blip = framesWithMotionAt(30, { 15 }, false, frameSize);
    QTest::newRow("a one-frame blip: motion on one frame") << blip << true << 1 << 1;
    // The same blip with minMotionFrames 2 must give no motion at all.
    QTest::newRow("a one-frame blip: nothing on two in a row") << blip << true << 2 << 0;
}

void TestFramePipeline::detectionSettingsReachTheDetector()
{
    QFETCH(QList<QImage>, frames);
    QFETCH(bool, ignoreLightChanges);
    QFETCH(int, minMotionFrames);
    QFETCH(int, motions);

    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig();
    config.motionDetection = true;
    config.ignoreLightChanges = ignoreLightChanges;
    config.minMotionFrames = minMotionFrames;
    play(pipeline, config, { frames, 10.0, false });
    QCOMPARE(events.count("motion"), motions);
}

void TestFramePipeline::savedPictureTellsWhatMoved_data()
{
    QTest::addColumn<bool>("flip");
    QTest::addColumn<QRect>("box");

    // The block moves from 20,60 to 120,60 (80x120 each) of the 320x240 picture.
    QTest::newRow("as the camera sees it") << false << QRect(20, 60, 180, 120);
    QTest::newRow("flipped: where the saved picture shows it") << true << QRect(120, 60, 180, 120);
}

void TestFramePipeline::savedPictureTellsWhatMoved()
{
    QFETCH(bool, flip);
    QFETCH(QRect, box);

    QList<QImage> frames;
    for (int i = 0; i < 30; ++i)
        frames << frameWithBlockAt(i < 15 ? 20 : 120);
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = savingOnMotion(QString());
    config.flip = flip;
    play(pipeline, config, { frames, 10.0, false });

    QCOMPARE(events.milestones(), (QStringList { "motion", "savePicture" }));
    QCOMPARE(events.motions.size(), 1);
    // Both positions changed: two 80x120 blocks make 19200 of 76800 pixels, which is 25%.
    QCOMPARE(events.motions.first().percent, 25.0);
    QCOMPARE(events.motions.first().box, box);
    // The summary shows the percentage to one decimal place, then the box's corner and size.
    QCOMPARE(motionSummaryText(events.motions.first()),
        QStringLiteral("moved 25.0% at %1,60 180x120").arg(box.x()));
}

void TestFramePipeline::motionRecordingLastsItsTimeOfFootage()
{
    // At 10 fps a block shows at 1.5 s; the recording runs from that frame
    // until 2 s of footage later.
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = savingOnMotion(saveDir.path());
    config.imageCaptureMode = false;
    // At 10 fps, 2000 ms is 20 frames, so motion at frame 15 records frames 15 to 34.
    config.recordAfterMotionMs = 2000;
    play(pipeline, config, fileWithMotionAt(60, { 15, 16 }));

    QCOMPARE(events.milestones(),
        (QStringList { "motion", "recordingStarted", "recordingSaved", "recordingStopped" }));
    const QString video = events.recordings.first();
    QVERIFY(QRegularExpression(QStringLiteral("/vid\\d{4}T\\d{6}(-\\d+)?\\.avi$"))
                .match(video)
                .hasMatch());
    // Exactly 20 frames: the recording starts at the moving frame itself and adds no pre-roll,
    // since none is set here.
    QCOMPARE(countFrames(video), 20);
    // It begins with the frame that moved.
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat first;
    QVERIFY(capture.read(first));
    // Row 20 and column 32 are the same point as pixel(32,20) above; a bright channel there means
    // the block is in the first frame.
    QVERIFY(first.at<cv::Vec3b>(20, 32)[1] > 200);
}

void TestFramePipeline::motionRecordingBeginsWithThePreRoll_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<qint64>("memory");
    QTest::addColumn<int>("moving");
    QTest::addColumn<int>("first");

    const qint64 roomy = CaptureConfig().preMotionMaxBytes;
    // For example 64 x 48 x 3 = 9216 bytes per frame, so the last row allows 46080 bytes, room for
    // five frames.
    const qint64 frameBytes = frameSize.width() * frameSize.height() * 3;
    QTest::newRow("none: begins with the frame that moved") << 0 << roomy << 22 << 22;
    // Expected first frames: no pre-roll keeps 22; one second is 10 frames, giving 12; two seconds
    // before frame 15 would reach -5 but only frame 0 on exists; memory for five frames cuts two
    // seconds down to 22 - 5 = 17.
    QTest::newRow("1 s: the 10 frames before the motion") << 1 << roomy << 22 << 12;
    QTest::newRow("2 s, with 1.5 s of footage before the motion") << 2 << roomy << 15 << 0;
    QTest::newRow("2 s, memory for 5 frames") << 2 << 5 * frameBytes << 22 << 17;
}

void TestFramePipeline::motionRecordingBeginsWithThePreRoll()
{
    QFETCH(int, seconds);
    QFETCH(qint64, memory);
    QFETCH(int, moving);
    QFETCH(int, first);

    // 10 fps; the recording runs until 0.5 s after the motion, so its last
    // frame is the fifth from the one that moved, whatever the pre-roll.
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = savingOnMotion(saveDir.path());
    config.imageCaptureMode = false;
    config.recordAfterMotionMs = 500;
    config.preMotionSeconds = seconds;
    config.preMotionMaxBytes = memory;
    // Numbered frames let recordedIndices tell which source frame each recorded frame was.
    play(pipeline, config, fileWithMotionAt(30, { moving, moving + 1 }, true));

    QCOMPARE(events.count("motion"), 1);
    QCOMPARE(events.count("recordingSaved"), 1);
    QList<int> expected;
    // At 10 fps, 500 ms is 5 frames, so the recording ends at moving + 4; for example the 1 s row
    // expects indices 12 to 26.
    for (int i = first; i < moving + 5; ++i)
        expected << i;
    QCOMPARE(recordedIndices(events.recordings.first()), expected);
}

void TestFramePipeline::recordingReadsBack()
{
    const QList<QColor> colours = greyRamp(20);
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig(saveDir.path());
    // The recording size equals the frames' size, so nothing is scaled and each frame's grey can
    // be compared directly.
    config.recordedVideoSize = recordingSize;
    // Asked for twice: one file, from the first frame on, closed by the end of the run.
    play(pipeline, config, { solidFrames(colours, recordingSize), 25.0, false },
        { { 0, RecordRequest::Start }, { 1, RecordRequest::Start } });
    QCOMPARE(events.milestones(),
        (QStringList { "recordingStarted", "recordingSaved", "recordingStopped" }));

    const QStringList files = recordingsIn(saveDir.path());
    QCOMPARE(files.size(), 1);
    QVERIFY(QRegularExpression(QStringLiteral("^vid\\d{4}T\\d{6}\\.avi$"))
                .match(files.first())
                .hasMatch());
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    // An .avi recording is written with the XVID fourcc.
    QCOMPARE(static_cast<int>(video.get(cv::CAP_PROP_FOURCC)),
        cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
    // File footage (the false in the footage) gives its own 25 fps to the recording.
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 25.0);
    cv::Mat frame;
    int index = 0;
    while (video.read(frame)) {
        QCOMPARE(frame.cols, recordingSize.width());
        QCOMPARE(frame.rows, recordingSize.height());
        QVERIFY(index < colours.size());
        // Lossy, but each frame keeps its own grey level, in order.
        const double mean = cv::mean(frame)[0];
        // Neighbouring greys differ by 10, so a tolerance of 6 catches a swapped, repeated or
        // dropped frame.
        QVERIFY2(qAbs(mean - colours.at(index).red()) < 6,
            qPrintable(QStringLiteral("frame %1 mean %2").arg(index).arg(mean)));
        ++index;
    }
    // All 20 frames and no more: Start was at frame 0 and the end of the run closed the file.
    QCOMPARE(index, colours.size());
}

void TestFramePipeline::sizeOfTheLastFrameWhenNoneIsStored()
{
    const QSize small(96, 64);
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig(saveDir.path());
    // For camera footage the recording's rate comes from limitFps, which the check at the end
    // reads back as 15.
    config.limitFps = 15;
    QList<QImage> frames;
    for (int i = 0; i < 4; ++i)
        frames << solidFrames({ Qt::gray, Qt::darkGray }, small);
    // A camera's frames: the recording takes its rate from the configuration.
    play(pipeline, config, { frames, 15.0, true },
        { { 2, RecordRequest::Start }, { 7, RecordRequest::Stop } });
    QCOMPARE(events.milestones(),
        (QStringList { "recordingStarted", "recordingSaved", "recordingStopped" }));

    const QStringList files = recordingsIn(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    QVERIFY(video.read(frame));
    QCOMPARE(video.get(cv::CAP_PROP_FPS), 15.0);
    QCOMPARE(frame.cols, small.width());
    QCOMPARE(frame.rows, small.height());
}

void TestFramePipeline::framesOfAnotherSizeAreScaledToTheFile()
{
    // A camera may ignore the size asked for; OpenCV's writer would silently
    // drop every frame of another size and leave an empty recording.
    const QSize delivered(96, 64);
    const QList<QColor> colours = greyRamp(10);
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig(saveDir.path());
    config.recordedVideoSize = recordingSize;
    // Frames of 96x64 against a file of 160x120: every frame must be scaled, so all 10 greys
    // appear in order.
    play(pipeline, config, { solidFrames(colours, delivered), 25.0, false },
        { { 0, RecordRequest::Start } });

    const QStringList files = recordingsIn(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture video(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    int index = 0;
    while (video.read(frame)) {
        QCOMPARE(frame.cols, recordingSize.width());
        QCOMPARE(frame.rows, recordingSize.height());
        QVERIFY(qAbs(cv::mean(frame)[0] - colours.at(index).red()) < 6);
        ++index;
    }
    QCOMPARE(index, colours.size());
}

void TestFramePipeline::nameClashGetsACounter()
{
    QTemporaryDir saveDir;
    // Earlier recordings under every name the next few seconds can give.
    const QDateTime now = QDateTime::currentDateTime();
    QStringList earlier;
    // Files named for now, now + 1 s and now + 2 s, so the two recordings made during the run
    // collide with an earlier file.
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

    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    // A camera's recordings are named by the wall clock.
    play(pipeline, testConfig(saveDir.path()),
        { solidFrames(QVector<QColor>(8, Qt::gray).toList(), frameSize), 25.0, true },
        { { 1, RecordRequest::Start }, { 3, RecordRequest::Stop }, { 5, RecordRequest::Start },
            { 7, RecordRequest::Stop } });
    QCOMPARE(events.count("recordingSaved"), 2);

    const QStringList files = recordingsIn(saveDir.path());
    // Three earlier files plus two recordings make five, so no earlier file was overwritten; the
    // loop below checks their contents too.
    QCOMPARE(files.size(), 5);
    for (const QString& name : earlier) {
        QFile file(saveDir.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier"));
    }
    // Exactly two names carry a counter of -1 or -2, one for each recording that met a clash.
    const QRegularExpression counted(QStringLiteral("^vid\\d{4}T\\d{6}-[12]\\.avi$"));
    int withCounter = 0;
    for (const QString& name : files)
        withCounter += counted.match(name).hasMatch();
    QCOMPARE(withCounter, 2);
}

void TestFramePipeline::unwritableFolderIsReported()
{
    QTemporaryDir saveDir;
    // A folder below a plain file can never be made, not even by root.
    const QString blocker = saveDir.filePath(QStringLiteral("file"));
    QFile file(blocker);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    const Footage camera { solidFrames(QVector<QColor>(3, Qt::gray).toList(), frameSize), 25.0,
        true };
    play(pipeline, testConfig(blocker + QStringLiteral("/videos")), camera,
        { { 0, RecordRequest::Start } });
    // The view is told that nothing records, and nothing is saved.
    QCOMPARE(events.milestones(), (QStringList { "saveFailed", "recordingStopped" }));
    // One entry, an empty path: the failed save is reported but names no file.
    QCOMPARE(events.recordings, QStringList { QString() });

    // The next run, into a good folder, records.
    events = PipelineEvents();
    play(pipeline, testConfig(saveDir.path()), camera,
        { { 0, RecordRequest::Start }, { 2, RecordRequest::Stop } });
    QCOMPARE(events.milestones(),
        (QStringList { "recordingStarted", "recordingSaved", "recordingStopped" }));
    QCOMPARE(recordingsIn(saveDir.path()).size(), 1);
}

void TestFramePipeline::missingRelativeFolderIsCreatedOnce()
{
    QTemporaryDir workDir;
    const QString previous = QDir::currentPath();
    // The relative folder "videos" resolves against the working directory, which is restored
    // straight after the run.
    QVERIFY(QDir::setCurrent(workDir.path()));
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    play(pipeline, testConfig(QStringLiteral("videos")), { solidFrames({ Qt::gray }, frameSize) },
        { { 0, RecordRequest::Start } });
    QDir::setCurrent(previous);

    const QDir videos(workDir.filePath(QStringLiteral("videos")));
    QCOMPARE(recordingsIn(videos.path()).size(), 1);
    // No videos/videos: the folder was created once and not again inside itself.
    QVERIFY(!videos.exists(QStringLiteral("videos")));
}

void TestFramePipeline::aStartAfterTheLastFrameRecordsIt()
{
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    const QList<QImage> frames = solidFrames(greyRamp(3), frameSize);
    ImageSequenceSource source(frames, false, false);
    source.open(QSize(), 0);
    // A loop written by hand instead of play, so a request can come after the source has run dry;
    // begin must come before process, and end closes the recording.
    pipeline.begin(testConfig(saveDir.path()), { false, 25.0 });
    CapturedFrame frame;
    double time = 0.0;
    // The check after the loop needs the grab that ends it to leave frame holding the last
    // picture.
    while (source.grab(frame) && !frame.empty()) {
        time = source.position();
        pipeline.process(frame, time, RecordRequest::None);
    }
    // The source ended as Record was pressed: its last frame is recorded, once.
    QVERIFY(!frame.empty());
    pipeline.processLateRequest(frame, time, RecordRequest::Start);
    // Sent twice for the same frame, yet only one recording of one frame may result.
    pipeline.processLateRequest(frame, time, RecordRequest::Start);
    pipeline.end();

    QCOMPARE(events.milestones(),
        (QStringList { "recordingStarted", "recordingSaved", "recordingStopped" }));
    QCOMPARE(greyLevels(events.recordings.first()).size(), 1);
    // The last frame of greyRamp(3) is grey 40.
    QVERIFY(qAbs(greyLevels(events.recordings.first()).first() - 40) < 6);
}

void TestFramePipeline::variableRateFootageKeepsItsTiming()
{
    QTemporaryDir saveDir;
    const QString video = saveDir.filePath(QStringLiteral("variable.mkv"));
    if (!writeVariableRateVideo(video))
        QSKIP("needs ffmpeg to make a variable-rate video");
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    std::unique_ptr<FrameSource> source = makeMediaSource(video);
    QVERIFY(source->open(QSize(), 0));
    pipeline.begin(testConfig(saveDir.path()), { false, source->frameRate() });
    CapturedFrame frame;
    // Start goes with the first frame only, then None, so the recording covers the whole file
    // until end closes it.
    RecordRequest request = RecordRequest::Start;
    while (source->grab(frame) && !frame.empty()) {
        pipeline.process(frame, source->position(), request);
        request = RecordRequest::None;
    }
    pipeline.end();

    const QStringList files = recordingsIn(saveDir.path());
    QCOMPARE(files.size(), 1);
    cv::VideoCapture recorded(saveDir.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(recorded.isOpened());
    const double fps = recorded.get(cv::CAP_PROP_FPS);
    // The rate is read from the file, since it must not be taken for the source's.
    QVERIFY(fps > 0.0);
    // It lasts as long as the footage (5.9 s to its last frame), not fifteen
    // frames' worth at the recording's rate, and each moment shows the frame
    // that was showing then (each source frame has a grey level of its own).
    const QList<double> times = variableRateTimes();
    QList<int> sourceGreys;
    cv::VideoCapture original(video.toStdString(), cv::CAP_FFMPEG);
    cv::Mat read;
    while (original.read(read))
        sourceGreys << int(cv::mean(read)[0]);
    QCOMPARE(sourceGreys.size(), times.size());
    QList<int> greys;
    while (recorded.read(read))
        greys << int(cv::mean(read)[0]);
    // The frame count is the last source time times the rate, plus one; for example at 25 fps, 5.9
    // s gives qRound(147.5) + 1 = 149 frames.
    QCOMPARE(greys.size(), qRound(times.last() * fps) + 1);
    for (int i = 0; i < greys.size(); ++i) {
        const double at = i / fps;
        int shown = 0;
        // The source frame on show at time at is the last one whose time is not later than at;
        // 1e-6 absorbs rounding error in i / fps.
        while (shown + 1 < times.size() && times.at(shown + 1) <= at + 1e-6)
            ++shown;
        QVERIFY2(qAbs(greys.at(i) - sourceGreys.at(shown)) < 6,
            qPrintable(QStringLiteral("recorded frame %1 (%2 s): grey %3, source frame %4: %5")
                           .arg(i)
                           .arg(at)
                           .arg(greys.at(i))
                           .arg(shown)
                           .arg(sourceGreys.at(shown))));
    }
}

void TestFramePipeline::liveRecordingLastsAsLongAsItRan_data()
{
    QTest::addColumn<QList<double>>("times");

    QList<double> slower;
    // Frames 0.08 s apart (12.5 fps), from 0.3 s to 1.18 s.
    for (int i = 0; i < 12; ++i)
        slower << 0.3 + i * 0.08;
    QTest::newRow("camera at 12.5 fps, recorded at 25") << slower;
    QList<double> faster;
    // Frames 0.02 s apart (50 fps), from 10.0 s to 10.22 s.
    for (int i = 0; i < 12; ++i)
        faster << 10.0 + i * 0.02;
    QTest::newRow("camera at 50 fps, recorded at 25") << faster;
    // A webcam halves its rate in low light, a stream stalls and catches up.
    QTest::newRow("uneven rate with a stall") << QList<double> { 2.0, 2.04, 2.08, 2.1, 2.3, 2.31,
        2.32, 2.33, 3.5, 3.6, 3.62, 3.7, 3.9, 4.0, 4.25 };
}

void TestFramePipeline::liveRecordingLastsAsLongAsItRan()
{
    QFETCH(QList<double>, times);
    // Each frame has a grey level of its own; the last one carries the Stop.
    const QList<QColor> colours = greyRamp(times.size());
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig(saveDir.path());
    config.limitFps = 25;
    playLive(pipeline, config, solidFrames(colours, frameSize), times,
        { { 0, RecordRequest::Start }, { times.size() - 1, RecordRequest::Stop } });

    QCOMPARE(events.recordings.size(), 1);
    const QList<int> greys = greyLevels(events.recordings.first());
    // It lasts from Record to Stop on the session's clock, whatever the camera's rate.
    const double ran = times.last() - times.first();
    // Duration times rate; for example the 12.5 fps row ran 0.88 s, and at 25 fps that is 22
    // frames. The row with the stall ran 2.25 s, which gives 56 frames.
    QCOMPARE(greys.size(), qRound(ran * config.limitFps));
    // Each moment shows a frame that was on the camera within half a frame of
    // it (frames go to the nearest place on the recording's clock), in order.
    const double half = 0.5 / config.limitFps;
    const auto showing = [&times](double at) {
        int shown = 0;
        while (shown + 1 < times.size() && times.at(shown + 1) <= at + 1e-6)
            ++shown;
        return shown;
    };
    int previous = 0;
    for (int i = 0; i < greys.size(); ++i) {
        const double at = times.first() + double(i) / config.limitFps;
        int match = -1;
        // Candidates start at the previous match, so a later recorded frame may never show an
        // earlier camera frame; match keeps the last candidate that fits.
        for (int candidate = qMax(previous, showing(at - half)); candidate <= showing(at + half);
             ++candidate) {
            if (qAbs(greys.at(i) - colours.at(candidate).red()) < 6)
                match = candidate;
        }
        QVERIFY2(match >= 0,
            qPrintable(QStringLiteral("recorded frame %1 (%2 s): grey %3, camera frames %4 to %5")
                           .arg(i)
                           .arg(at)
                           .arg(greys.at(i))
                           .arg(showing(at - half))
                           .arg(showing(at + half))));
        previous = match;
    }
}

void TestFramePipeline::mp4RecordingKeepsTheCameraTimes()
{
    // Irregular times with a 1.3 s gap; the frame at 7.5 s carries the Stop.
    const QList<double> times { 5.0, 5.04, 5.2, 5.21, 5.6, 6.9, 7.0, 7.08, 7.5 };
    const QList<QColor> colours = greyRamp(times.size());
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig(saveDir.path());
    // MP4 keeps each camera frame's own time, while AVI is written at a fixed rate.
    config.videoFormat = CaptureConfig::VideoFormat::Mp4;
    playLive(pipeline, config, solidFrames(colours, frameSize), times,
        { { 0, RecordRequest::Start }, { times.size() - 1, RecordRequest::Stop } });

    QCOMPARE(events.milestones(),
        (QStringList { "recordingStarted", "recordingSaved", "recordingStopped" }));
    const QString path = events.recordings.first();
    QVERIFY2(QRegularExpression(QStringLiteral("/vid\\d{4}T\\d{6}\\.mp4$")).match(path).hasMatch(),
        qPrintable(path));
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    QList<double> shownAt;
    QList<int> greys;
    for (cv::Mat frame; video.read(frame);) {
        // POS_MSEC read after each read is taken as that frame's time in the file.
        shownAt << video.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        greys << qRound(cv::mean(frame)[0]);
    }
    // Each camera frame once, at its own time; the last one shown again a
    // frame before Stop, so that the file lasts until then.
    QCOMPARE(shownAt.size(), times.size());
    for (int i = 0; i + 1 < times.size(); ++i) {
        // Times are relative to Record; for example the frame at 6.9 s must sit at 1.9 s.
        QVERIFY(qAbs(shownAt.at(i) - (times.at(i) - times.first())) < 0.001);
        QVERIFY(qAbs(greys.at(i) - colours.at(i).red()) < 6);
    }
    // The repeat sits one frame before Stop, so the file lasts until Stop at 7.5 - 5.0 = 2.5 s.
    const double lasts = shownAt.last() + 1.0 / config.limitFps;
    QVERIFY(qAbs(lasts - (times.last() - times.first())) < 0.001);
    QVERIFY(qAbs(greys.last() - colours.at(times.size() - 2).red()) < 6);
}

void TestFramePipeline::soundComesWithThePictures_data()
{
    QTest::addColumn<bool>("motion");
    QTest::addColumn<bool>("mp4");
    QTest::addColumn<bool>("withSound");
    QTest::newRow("recorded by hand, the microphone 120 ms late") << false << true << true;
    QTest::newRow("on motion, with the sound of the pre-motion second") << true << true << true;
    QTest::newRow("an AVI has no sound") << false << false << true;
    QTest::newRow("a run without sound: no track") << false << true << false;
}

void TestFramePipeline::soundComesWithThePictures()
{
    QFETCH(bool, motion);
    QFETCH(bool, mp4);
    QFETCH(bool, withSound);
    // A camera at 10 fps from 3 s on the run's clock; a block moves in frame
    // 20 (5 s). A 1 kHz tone sounds from 4.2 s to 4.6 s and a click at 5 s,
    // with the frame that moved; by hand the recording runs from 4 s to 6 s.
    // (Fewer frames than the encoder's queue holds: the test hands them in
    // faster than a camera, and a live recording leaves out what does not fit.)
    QTemporaryDir saveDir;
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = motion ? savingOnMotion(saveDir.path()) : testConfig(saveDir.path());
    config.videoFormat = mp4 ? CaptureConfig::VideoFormat::Mp4 : CaptureConfig::VideoFormat::Avi;
    config.imageCaptureMode = false;
    // Motion at frame 20 (5 s), with one second of pre-roll and 1000 ms after, covers 4 s to 6 s,
    // the same span as the Start at frame 10 and Stop at frame 30 used for a recording by hand.
    config.recordAfterMotionMs = 1000;
    config.preMotionSeconds = 1;
    const QList<QImage> frames = framesWithMotionAt(50, { 20 }, false, frameSize);
    QList<double> times;
    for (int i = 0; i < frames.size(); ++i)
        times << 3.0 + i / 10.0;
    std::vector<SoundChunk> sound;
    for (double t = 2.9; t < 7.0; t += 0.01) {
        // Chunks of 10 ms from 2.9 s to 7 s; the epsilons allow for t drifting as 0.01 is added
        // again and again.
        SoundChunk chunk = toneChunk(t, 0.01, t >= 4.2 - 1e-9 && t < 4.6 - 1e-9 ? 1000.0 : 0.0);
        if (qAbs(t - 5.0) < 1e-6)
            std::fill(chunk.samples.begin(), chunk.samples.begin() + 100, 0.9f);
        sound.push_back(chunk);
    }
    QMap<int, RecordRequest> requests;
    if (!motion)
        requests = { { 10, RecordRequest::Start }, { 30, RecordRequest::Stop } };
    playLiveWithSound(pipeline, config, frames, times, requests,
        withSound ? sound : std::vector<SoundChunk>(), 0.12);

    QCOMPARE(events.count("recordingSaved"), 1);
    const QString path = events.recordings.first();
    const QList<double> shownAt = frameTimes(path);
    QVERIFY(shownAt.size() > 10);
    // First to last frame plus one frame's length; the span of 4 s to 6 s must give 2 s.
    const double video = shownAt.last() - shownAt.first() + 1.0 / config.limitFps;
    QVERIFY2(qAbs(video - 2.0) < 0.05, qPrintable(QString::number(video)));
    const std::vector<float> heard = decodedSound(path);
    // An AVI, or a run with no sound, must decode to no samples at all.
    if (!mp4 || !withSound) {
        QVERIFY2(heard.empty(), "the recording has a sound track");
        return;
    }
    // Sound from the recording's first frame (4 s) to its end.
    QVERIFY2(qAbs(double(heard.size()) / SoundChunk::rate - video) < 0.1,
        qPrintable(QStringLiteral("%1 s of sound").arg(double(heard.size()) / SoundChunk::rate)));
    const auto rate = SoundChunk::rate;
    // In recording time, 0.25 s to 0.55 s is 4.25 s to 4.55 s, inside the tone. Then 0.7 s to 0.95
    // s is 4.7 s to 4.95 s, after the tone and before the click.
    QVERIFY(toneStrength(heard.data() + qint64(0.25 * rate), qint64(0.3 * rate), 1000.0) > 0.1);
    QVERIFY(toneStrength(heard.data() + qint64(0.7 * rate), qint64(0.25 * rate), 1000.0) < 0.001);
    // The click with the frame that moved, the recording's eleventh.
    const double click = firstLoudSample(heard, 0.3, 0.7);
    // shownAt.at(10) is camera frame 20 at 5 s; the click must be heard within 20 ms of it.
    QVERIFY2(qAbs(click - shownAt.at(10)) < 0.02,
        qPrintable(
            QStringLiteral("click at %1 s, the frame at %2 s").arg(click).arg(shownAt.at(10))));
}

QTEST_MAIN(TestFramePipeline)
#include "tst_framepipeline.moc"
