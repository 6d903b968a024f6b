// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakesavefilesystem.h"
#include "mp4videosink.h"
#include "savetestsupport.h"
#include "videorecorder.h"
#include "videosink.h"

#include <QtTest>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

const cv::Size frameSize(160, 120);
const QString baseName = QStringLiteral("vid0312T142501");

// The frame is uniformly grey in all three channels, so the mean of one channel read back
// identifies which frame it was, within the encoder's loss.
cv::Mat solidFrame(int grey, const cv::Size& size = frameSize)
{
    return cv::Mat(size, CV_8UC3, cv::Scalar(grey, grey, grey));
}

/** Noise, which the encoder cannot shrink much: the file grows by every frame. */
cv::Mat noiseFrame(int seed)
{
    // Filling with uniform values over the whole byte range leaves little for the encoder to
    // compress. The seeded generator makes a given seed give the same frame on every run.
    cv::Mat frame(frameSize, CV_8UC3);
    cv::RNG random(static_cast<uint64_t>(seed) + 1);
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// Holds what readBack found. means holds the first channel's mean of each decoded frame in order,
// and sizes holds each frame's width and height.
struct ReadBack
{
    bool opened = false;
    int fourcc = 0;
    double fps = 0.0;
    QList<double> means;
    QList<QSize> sizes;
};

// Reads through the FFmpeg backend until read fails. If the file does not open, no frames are
// collected and opened stays false.
ReadBack readBack(const QString& path)
{
    ReadBack result;
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    result.opened = video.isOpened();
    result.fourcc = static_cast<int>(video.get(cv::CAP_PROP_FOURCC));
    result.fps = video.get(cv::CAP_PROP_FPS);
    cv::Mat frame;
    while (video.read(frame)) {
        result.means << cv::mean(frame)[0];
        result.sizes << QSize(frame.cols, frame.rows);
    }
    return result;
}

/** A writer that opens or refuses as told and counts what it is given. */
class FakeVideoSink : public VideoSink
{
public:
    // refuse makes open fail with a fixed message. whole is what release reports, and false stands
    // for a writer that could not finish its file. Frames passed to write are dropped.
    explicit FakeVideoSink(bool refuse, bool whole = true)
        : refuse(refuse)
        , whole(whole)
    { }
    // The message is written through error only when refusing, so a caller must pass a valid
    // pointer in that case.
    bool open(const QString&, const cv::Size&, double, QString* error) override
    {
        if (refuse)
            *error = QStringLiteral("The writer refuses");
        return !refuse;
    }
    void write(const cv::Mat&) override { }
    bool release() override { return whole; }

private:
    bool refuse;
    bool whole;
};

using FolderSetup = std::function<void(FakeSaveFileSystem& fileSystem, const QString& folder)>;

} // namespace

// These registrations let QTest data columns and QFETCH carry cv::Size and the setup callbacks.
Q_DECLARE_METATYPE(cv::Size)
Q_DECLARE_METATYPE(FolderSetup)

class TestVideoRecorder : public QObject
{
    Q_OBJECT

private slots:
    void recordingReadsBack();
    void namesCountUpAndNeverReplace_data();
    void namesCountUpAndNeverReplace();
    void openRefusesWhatCannotBeRecorded_data();
    void openRefusesWhatCannotBeRecorded();
    void openFailsWhereTheFolderCannotTakeAFile_data();
    void openFailsWhereTheFolderCannotTakeAFile();
    void diskFillingUpKeepsWhatWasRecorded_data();
    void diskFillingUpKeepsWhatWasRecorded();
    void vanishingFolderIsReportedOncePerKind();
    void folderGoneBeforeCloseIsReported();
    void fileThatCannotTakeItsNameStaysForRecovery_data();
    void fileThatCannotTakeItsNameStaysForRecovery();
    void fileThatCannotBeFinishedIsNeverNamed();
};

// Uses the default recorder and writer, so a real file is encoded. The odd frames arrive at 96x64,
// yet every frame must read back at 160x120 with a mean within 6 of its grey (20, 40, …, 200).
// That means the recorder has to bring each frame to the opened size.
void TestVideoRecorder::recordingReadsBack()
{
    QTemporaryDir folder;
    VideoRecorder recorder;
    QSignalSpy saved(&recorder, &VideoRecorder::saved);
    QSignalSpy failed(&recorder, &VideoRecorder::failed);
    const SaveError opened = recorder.open(folder.path(), baseName, frameSize, 25.0);
    QVERIFY2(!opened.failed(), qPrintable(opened.text()));
    QVERIFY(recorder.isWriting());

    // Every other frame comes at another size, as from a camera that ignores
    // the size asked for; OpenCV's writer would drop those.
    QList<int> greys;
    for (int i = 0; i < 10; ++i) {
        greys << 20 + 20 * i;
        recorder.write(solidFrame(greys.last(), i % 2 ? cv::Size(96, 64) : frameSize));
    }
    // The final name appears only now.
    QCOMPARE(temporariesIn(folder.path()).size(), 1);
    QCOMPARE(entriesOf(folder.path()).size(), 1);

    const QString expected = folder.filePath(baseName + QStringLiteral(".avi"));
    // close returns the final path and emits saved exactly once with that path, and failed never
    // fires.
    QCOMPARE(recorder.close(), expected);
    QVERIFY(!recorder.isOpen());
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().toString(), expected);
    QCOMPARE(failed.size(), 0);
    QCOMPARE(entriesOf(folder.path()), QStringList { baseName + QStringLiteral(".avi") });

    const ReadBack video = readBack(expected);
    QVERIFY(video.opened);
    // The file must be XVID at the 25 fps given to open.
    QCOMPARE(video.fourcc, cv::VideoWriter::fourcc('X', 'V', 'I', 'D'));
    QCOMPARE(video.fps, 25.0);
    QCOMPARE(video.means.size(), greys.size());
    for (int i = 0; i < greys.size(); ++i) {
        QCOMPARE(video.sizes.at(i), QSize(frameSize.width, frameSize.height));
        QVERIFY2(std::abs(video.means.at(i) - greys.at(i)) < 6,
            qPrintable(QStringLiteral("frame %1: %2").arg(i).arg(video.means.at(i))));
    }
}

void TestVideoRecorder::namesCountUpAndNeverReplace_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<int>("recordings");
    QTest::addColumn<QStringList>("names");

    // With the name free, a second recording under the same base name counts up to "-1". Any
    // occupant of shot.avi, even a dangling symlink, sends the first recording to shot-1.avi.
    QTest::newRow("two recordings under one name")
        << Occupant::None << 2 << QStringList { "shot.avi", "shot-1.avi" };
    QTest::newRow("taken by a file") << Occupant::File << 1 << QStringList { "shot-1.avi" };
    QTest::newRow("dangling symlink")
        << Occupant::DanglingSymlink << 1 << QStringList { "shot-1.avi" };
    QTest::newRow("symlink to a file outside")
        << Occupant::SymlinkToOutsideFile << 1 << QStringList { "shot-1.avi" };
}

void TestVideoRecorder::namesCountUpAndNeverReplace()
{
    QFETCH(Occupant, occupant);
    QFETCH(int, recordings);
    QFETCH(QStringList, names);

    QTemporaryDir folder;
    QTemporaryDir outside;
    const QString taken = folder.filePath(QStringLiteral("shot.avi"));
    QVERIFY(occupy(occupant, taken, outside.path()));
    VideoRecorder recorder;
    // Recording i gets i + 1 frames, so the frame count read back shows that each file kept its
    // own recording and that none was overwritten.
    for (int i = 0; i < recordings; ++i) {
        QVERIFY(!recorder.open(folder.path(), QStringLiteral("shot"), frameSize, 10.0).failed());
        for (int frame = 0; frame <= i; ++frame)
            recorder.write(solidFrame(100));
        QCOMPARE(recorder.close(), folder.filePath(names.at(i)));
        // Each file holds its own frames: nothing was replaced.
        QCOMPARE(readBack(folder.filePath(names.at(i))).means.size(), i + 1);
    }
    verifyUntouched(occupant, taken, outside.path());
    QVERIFY(temporariesIn(folder.path()).isEmpty());
}

void TestVideoRecorder::openRefusesWhatCannotBeRecorded_data()
{
    QTest::addColumn<cv::Size>("size");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("writerRefuses");
    QTest::addColumn<QString>("reason");

    // Sizes from 2x2 to 7680x4320 inclusive pass, as the last two rows show. A size outside that
    // range, a zero or NaN frame rate, or a slash in the base name are all refused with EINVAL. A
    // refusal by the writer is also EINVAL, but it carries the writer's text.
    const QString tooLarge = QStringLiteral(": the size must lie between 2x2 and 7680x4320");
    QTest::newRow("0x0") << cv::Size(0, 0) << 25.0 << baseName << false
                         << "Cannot record frames of 0x0" + tooLarge;
    QTest::newRow("1x1") << cv::Size(1, 1) << 25.0 << baseName << false
                         << "Cannot record frames of 1x1" + tooLarge;
    QTest::newRow("negative") << cv::Size(-640, 480) << 25.0 << baseName << false
                              << "Cannot record frames of -640x480" + tooLarge;
    QTest::newRow("too wide") << cv::Size(7681, 4320) << 25.0 << baseName << false
                              << "Cannot record frames of 7681x4320" + tooLarge;
    QTest::newRow("too high") << cv::Size(7680, 4321) << 25.0 << baseName << false
                              << "Cannot record frames of 7680x4321" + tooLarge;
    QTest::newRow("no frame rate")
        << frameSize << 0.0 << baseName << false << "Cannot record at 0 frames per second";
    QTest::newRow("frame rate not a number") << frameSize << std::nan("") << baseName << false
                                             << "Cannot record at nan frames per second";
    QTest::newRow("base name with a slash")
        << frameSize << 25.0 << QStringLiteral("a/b") << false << "Not a valid file name: \"a/b\"";
    QTest::newRow("writer refuses")
        << frameSize << 25.0 << baseName << true << "The writer refuses";
    QTest::newRow("smallest size") << cv::Size(2, 2) << 25.0 << baseName << false << "";
    QTest::newRow("largest size") << cv::Size(7680, 4320) << 25.0 << baseName << false << "";
}

void TestVideoRecorder::openRefusesWhatCannotBeRecorded()
{
    QFETCH(cv::Size, size);
    QFETCH(double, fps);
    QFETCH(QString, name);
    QFETCH(bool, writerRefuses);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    // The fake writer makes this test independent of any real encoding.
    VideoRecorder recorder(SaveFileSystem::real(), std::make_unique<FakeVideoSink>(writerRefuses));
    const SaveError error = recorder.open(folder.path(), name, size, fps);
    if (reason.isEmpty()) {
        QVERIFY2(!error.failed(), qPrintable(error.text()));
        QVERIFY(recorder.isWriting());
        // Closed without a frame: nothing worth a name.
        QCOMPARE(recorder.close(), QString());
    } else {
        QCOMPARE(error.number(), EINVAL);
        QCOMPARE(error.text(), reason);
        QVERIFY(!recorder.isOpen());
        // A write after a refused open must create nothing, and the listing below stays empty.
        // Sizes with a non-positive width fall back to frameSize for the frame.
        recorder.write(solidFrame(100, size.width > 0 ? size : frameSize));
    }
    QCOMPARE(entriesOf(folder.path()), QStringList());
}

void TestVideoRecorder::openFailsWhereTheFolderCannotTakeAFile_data()
{
    QTest::addColumn<FolderSetup>("setup");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("reason");

    // Each setup prepares either the fake or the real folder before open. failCreate injects an
    // errno into creation. setDisk(1 << 30, true) reports 1 GiB free on a read-only mount, which
    // must still give EROFS. One byte under defaultSpaceMargin gives ENOSPC. Removing the folder,
    // or replacing it with a file, goes through the real calls and gives ENOENT or ENOTDIR.
    QTest::newRow("read-only file system")
        << FolderSetup([](FakeSaveFileSystem& fs, const QString&) { fs.failCreate(EROFS); })
        << EROFS << "Read-only file system";
    QTest::newRow("read-only mount")
        << FolderSetup([](FakeSaveFileSystem& fs, const QString&) { fs.setDisk(1 << 30, true); })
        << EROFS << "Read-only file system";
    QTest::newRow("permission denied")
        << FolderSetup([](FakeSaveFileSystem& fs, const QString&) { fs.failCreate(EACCES); })
        << EACCES << "Permission denied";
    QTest::newRow("disk nearly full") << FolderSetup([](FakeSaveFileSystem& fs, const QString&) {
        fs.setDisk(VideoRecorder::defaultSpaceMargin - 1);
    }) << ENOSPC << "No space left on device";
    QTest::newRow("real folder removed") << FolderSetup(
        [](FakeSaveFileSystem&, const QString& folder) { QVERIFY(QDir().rmdir(folder)); })
                                         << ENOENT << "No such file or directory";
    QTest::newRow("real folder replaced by a file") << FolderSetup(
        [](FakeSaveFileSystem&, const QString& folder) {
            QVERIFY(QDir().rmdir(folder));
            QVERIFY(writeFile(folder, "a file now"));
        }) << ENOTDIR << "Not a directory";
}

void TestVideoRecorder::openFailsWhereTheFolderCannotTakeAFile()
{
    QFETCH(FolderSetup, setup);
    QFETCH(int, errorNumber);
    QFETCH(QString, reason);

    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("saves"));
    QVERIFY(QDir().mkdir(folder));
    FakeSaveFileSystem fileSystem;
    setup(fileSystem, folder);
    // A QVERIFY inside the setup lambda only returns from the lambda, so a failed setup has to be
    // detected here before the test goes on.
    if (QTest::currentTestFailed())
        return;
    const QStringList before = entriesOf(root.path());

    VideoRecorder recorder(fileSystem, std::make_unique<OpenCvVideoSink>());
    const SaveError error = recorder.open(folder, baseName, frameSize, 25.0);
    QCOMPARE(error.number(), errorNumber);
    QCOMPARE(error.text(), reason);
    QVERIFY(!recorder.isOpen());
    // A refused open leaves the root, and the folder if it still exists, exactly as they were.
    QCOMPARE(entriesOf(root.path()), before);
    if (QFileInfo(folder).isDir())
        QCOMPARE(entriesOf(folder), QStringList());
}

void TestVideoRecorder::diskFillingUpKeepsWhatWasRecorded_data()
{
    QTest::addColumn<qint64>("diskBytes");
    QTest::addColumn<bool>("keepsAFile");
    QTest::addColumn<QString>("format");

    // Room for a few frames of noise beyond the file's header.
    QTest::newRow("after some frames") << qint64(120 * 1024) << true << "avi";
    QTest::newRow("before the first frame") << qint64(0) << false << "avi";
    // An MP4 reaches the disk a fragment, a second, at a time.
    QTest::newRow("mp4: after some frames") << qint64(120 * 1024) << true << "mp4";
    QTest::newRow("mp4: before the first frame") << qint64(0) << false << "mp4";
}

void TestVideoRecorder::diskFillingUpKeepsWhatWasRecorded()
{
    QFETCH(qint64, diskBytes);
    QFETCH(bool, keepsAFile);
    QFETCH(QString, format);

    QTemporaryDir folder;
    FakeSaveFileSystem fileSystem;
    std::unique_ptr<VideoSink> sink;
    if (format == QLatin1String("mp4"))
        sink = std::make_unique<Mp4VideoSink>();
    else
        sink = std::make_unique<OpenCvVideoSink>();
    VideoRecorder recorder(fileSystem, std::move(sink));
    // A 1024-byte margin with a check at every frame lets the limit be hit within the loop instead
    // of at the default margin.
    recorder.setSpaceMargin(1024);
    recorder.setCheckInterval(1);
    QSignalSpy saved(&recorder, &VideoRecorder::saved);
    QSignalSpy failed(&recorder, &VideoRecorder::failed);
    QVERIFY(!recorder.open(folder.path(), QStringLiteral("shot"), frameSize, 25.0).failed());
    // The disk is limited only after open, so open itself succeeds.
    fileSystem.setDisk(diskBytes);

    int framesBeforeFull = -1;
    // framesBeforeFull is the index of the write during which failed first fired, which is also
    // the number of frames written before it. For example, if the failure comes during i = 7,
    // frames 0 to 6 are in the file.
    for (int i = 0; i < 60; ++i) {
        recorder.write(noiseFrame(i));
        if (framesBeforeFull < 0 && !failed.isEmpty())
            framesBeforeFull = i;
    }
    // Reported once, however many frames came while the disk was full.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).value<SaveError>().number(), ENOSPC);
    QCOMPARE(
        failed.first().at(1).value<SaveError>().text(), QStringLiteral("No space left on device"));
    // After the failure the recorder stays open but stops writing, and no temporary remains. The
    // finished part was either given its name or, with no frames, left nothing.
    QVERIFY(recorder.isOpen());
    QVERIFY(!recorder.isWriting());
    QVERIFY(temporariesIn(folder.path()).isEmpty());

    const QString first = folder.filePath(QStringLiteral("shot.") + format);
    if (keepsAFile) {
        QVERIFY2(framesBeforeFull > 0 && framesBeforeFull < 60,
            qPrintable(QString::number(framesBeforeFull)));
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().first().toString(), first);
        QCOMPARE(failed.first().first().toString(), first);
        QCOMPARE(recorder.framesInFile(), framesBeforeFull);
        // Finished, so it plays: every frame written before the disk filled.
        const ReadBack video = readBack(first);
        QVERIFY(video.opened);
        QCOMPARE(video.means.size(), framesBeforeFull);
    } else {
        // With no room, the failure comes at the first frame. Nothing is saved, and failed still
        // carries the name the file would have had.
        QCOMPARE(framesBeforeFull, 0);
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.first().first().toString(), first);
        QCOMPARE(entriesOf(folder.path()), QStringList());
    }

    // Room again: the recording goes on in a file of its own.
    fileSystem.setDisk(-1);
    for (int i = 0; i < 5; ++i)
        recorder.write(solidFrame(50));
    QVERIFY(recorder.isWriting());
    const QString second = folder.filePath(
        (keepsAFile ? QStringLiteral("shot-1.") : QStringLiteral("shot.")) + format);
    QCOMPARE(recorder.close(), second);
    QCOMPARE(readBack(second).means.size(), 5);
    // Resuming raises no second failure.
    QCOMPARE(failed.size(), 1);
    QVERIFY(temporariesIn(folder.path()).isEmpty());
}

// With a check at every frame, removing the folder yields one ENOENT failure despite five more
// writes, and the recorder creates nothing in the root.
void TestVideoRecorder::vanishingFolderIsReportedOncePerKind()
{
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("saves"));
    QVERIFY(QDir().mkdir(folder));
    VideoRecorder recorder;
    recorder.setCheckInterval(1);
    QSignalSpy failed(&recorder, &VideoRecorder::failed);
    QVERIFY(!recorder.open(folder, baseName, frameSize, 25.0).failed());
    for (int i = 0; i < 5; ++i)
        recorder.write(solidFrame(100));

    QVERIFY(QDir(folder).removeRecursively());
    for (int i = 0; i < 5; ++i)
        recorder.write(solidFrame(100));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(
        failed.last().at(1).value<SaveError>().text(), QStringLiteral("No such file or directory"));
    QCOMPARE(failed.last().at(1).value<SaveError>().number(), ENOENT);
    QCOMPARE(entriesOf(root.path()), QStringList());

    // Another kind of failure is news; the same one again is not.
    QVERIFY(writeFile(folder, "a file now"));
    for (int i = 0; i < 3; ++i)
        recorder.write(solidFrame(100));
    QCOMPARE(failed.size(), 2);
    QCOMPARE(failed.last().at(1).value<SaveError>().number(), ENOTDIR);
    QVERIFY(QFile::remove(folder));
    for (int i = 0; i < 3; ++i)
        recorder.write(solidFrame(100));
    QCOMPARE(failed.size(), 2);

    // The folder is back: the recording goes on there.
    QVERIFY(QDir().mkdir(folder));
    for (int i = 0; i < 4; ++i)
        recorder.write(solidFrame(100));
    const QString path = recorder.close();
    QCOMPARE(path, folder + QLatin1Char('/') + baseName + QStringLiteral(".avi"));
    QCOMPARE(readBack(path).means.size(), 4);
    QCOMPARE(failed.size(), 2);
}

void TestVideoRecorder::folderGoneBeforeCloseIsReported()
{
    // Between two checks the folder goes; close() must not stay silent.
    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("saves"));
    QVERIFY(QDir().mkdir(folder));
    VideoRecorder recorder;
    // With a check interval of 1000, no check during the three writes sees the folder go. close
    // has to discover the loss itself, returning an empty path and raising one ENOENT failure.
    recorder.setCheckInterval(1000);
    QSignalSpy saved(&recorder, &VideoRecorder::saved);
    QSignalSpy failed(&recorder, &VideoRecorder::failed);
    QVERIFY(!recorder.open(folder, baseName, frameSize, 25.0).failed());
    for (int i = 0; i < 3; ++i)
        recorder.write(solidFrame(100));
    QVERIFY(QDir(folder).removeRecursively());

    QCOMPARE(recorder.close(), QString());
    QCOMPARE(saved.size(), 0);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(1).value<SaveError>().number(), ENOENT);
    QCOMPARE(entriesOf(root.path()), QStringList());
}

void TestVideoRecorder::fileThatCannotTakeItsNameStaysForRecovery_data()
{
    QTest::addColumn<bool>("everyNameTaken");
    QTest::addColumn<int>("renameError");

    // The first row takes the base name and every counter from -1 to -9999, yet the recording must
    // still be saved and named. The other rows make the fake's rename fail, so the file stays
    // under its temporary name.
    QTest::newRow("the name and -1 to -9999 taken: a name of its own") << true << 0;
    QTest::newRow("renaming refused (EACCES)") << false << EACCES;
    QTest::newRow("over the disk quota (EDQUOT)") << false << EDQUOT;
}

void TestVideoRecorder::fileThatCannotTakeItsNameStaysForRecovery()
{
    QFETCH(bool, everyNameTaken);
    QFETCH(int, renameError);

    QTemporaryDir folder;
    QStringList taken;
    if (everyNameTaken) {
        taken << baseName + QStringLiteral(".avi");
        for (int n = 1; n <= 9999; ++n)
            taken << baseName + QStringLiteral("-%1.avi").arg(n);
        for (const QString& name : qAsConst(taken))
            QVERIFY(writeFile(folder.filePath(name), "earlier"));
    }
    FakeSaveFileSystem fileSystem;
    fileSystem.failRename(renameError);
    VideoRecorder recorder(fileSystem, std::make_unique<OpenCvVideoSink>());
    QSignalSpy saved(&recorder, &VideoRecorder::saved);
    QSignalSpy failed(&recorder, &VideoRecorder::failed);
    QVERIFY(!recorder.open(folder.path(), baseName, frameSize, 25.0).failed());
    for (int i = 0; i < 6; ++i)
        recorder.write(noiseFrame(i));
    const QString closed = recorder.close();

    // Removing the names made earlier leaves the single file that this recording produced.
    QStringList left = entriesOf(folder.path());
    for (const QString& name : qAsConst(taken))
        left.removeOne(name);
    QCOMPARE(left.size(), 1);
    const QString kept = folder.filePath(left.first());
    if (renameError == 0) {
        // When every counted name is taken, the name falls back to the base name, a hyphen and
        // twelve digits.
        QVERIFY2(QRegularExpression(QStringLiteral("^vid0312T142501-\\d{12}\\.avi$"))
                     .match(left.first())
                     .hasMatch(),
            qPrintable(left.first()));
        QCOMPARE(closed, kept);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(failed.size(), 0);
    } else {
        // Whole, under the name where it is, and said so; a later start names it.
        QCOMPARE(temporariesIn(folder.path()), left);
        QCOMPARE(closed, QString());
        QCOMPARE(saved.size(), 0);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.first().first().toString(), kept);
        const SaveError error = failed.first().at(1).value<SaveError>();
        QCOMPARE(error.number(), renameError);
        QVERIFY2(error.text().endsWith(QStringLiteral(
                     "; the recording stays under this name until the next start recovers it")),
            qPrintable(error.text()));
    }
    // In every row the kept file holds all six frames and plays.
    QCOMPARE(readBack(kept).means.size(), 6);
}

void TestVideoRecorder::fileThatCannotBeFinishedIsNeverNamed()
{
    // As when a write failed between two checks: the writer could not finish it.
    QTemporaryDir folder;
    // The fake writer opens, but its release returns false, as a writer that could not finish
    // would. close then returns empty, no saved signal fires, the single temporary stays, and
    // failed names it with the fixed text.
    VideoRecorder recorder(SaveFileSystem::real(), std::make_unique<FakeVideoSink>(false, false));
    QSignalSpy saved(&recorder, &VideoRecorder::saved);
    QSignalSpy failed(&recorder, &VideoRecorder::failed);
    QVERIFY(!recorder.open(folder.path(), baseName, frameSize, 25.0).failed());
    for (int i = 0; i < 3; ++i)
        recorder.write(solidFrame(100));

    QCOMPARE(recorder.close(), QString());
    QCOMPARE(saved.size(), 0);
    const QStringList temporaries = temporariesIn(folder.path());
    QCOMPARE(entriesOf(folder.path()), temporaries);
    QCOMPARE(temporaries.size(), 1);
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().first().toString(), folder.filePath(temporaries.first()));
    QCOMPARE(failed.first().at(1).value<SaveError>().text(),
        QStringLiteral("The recording could not be finished; it stays under this name until the "
                       "next start recovers it"));
}

QTEST_GUILESS_MAIN(TestVideoRecorder)
#include "tst_videorecorder.moc"
