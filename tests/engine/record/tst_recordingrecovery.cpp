// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "fakesavefilesystem.h"
#include "mp4videosink.h"
#include "recordingrecovery.h"
#include "savefolder.h"
#include "savetestsupport.h"
#include "soundtestsupport.h"
#include "videorecorder.h"
#include "videosink.h"

#include <QtTest>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <opencv2/core.hpp>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Large enough that FFmpeg's buffer of 256 KiB, lost at a kill, holds only a few frames.
const cv::Size frameSize(640, 480);
// Frames a kill or a full disk may cost: those in that buffer.
constexpr int framesBuffered = 10;

// Fills a frame with uniform random bytes from a generator seeded by the index. Each index gives
// the same frame on every run, and noise keeps the encoded file large.
cv::Mat noiseFrame(int seed)
{
    cv::Mat frame(frameSize, CV_8UC3);
    cv::RNG random(static_cast<uint64_t>(seed) + 1);
    random.fill(frame, cv::RNG::UNIFORM, 0, 256);
    return frame;
}

// Returns false on end of file or error. A child that exits early therefore still lets the parent
// go on.
bool readByte(int descriptor)
{
    char byte = 0;
    return ::read(descriptor, &byte, 1) == 1;
}

bool writeByte(int descriptor)
{
    const char byte = 'x';
    return ::write(descriptor, &byte, 1) == 1;
}

/**
 * A child process that records @p frames frames of noise into @p folder under
 * @p baseName (an AVI, or an MP4 when @p suffix says "mp4") and is then killed
 * with SIGKILL, as by the OOM killer or a power cut, while the recording is
 * open. An MP4 @p withSound has a 1 kHz tone beside its pictures. Returns its
 * temporary's name.
 */
QString recordingCutShort(const QString& folder, const QString& baseName, int frames,
    const QString& suffix = QStringLiteral("avi"), bool withSound = false)
{
    // If the pipe or the fork fails, an empty name is returned, which the callers check.
    int toParent[2];
    if (::pipe(toParent) != 0)
        return QString();
    const pid_t child = ::fork();
    if (child < 0)
        return QString();
    if (child == 0) {
        ::close(toParent[0]);
        VideoRecorder recorder;
        // The suffix "mp4" selects Mp4VideoSink. Any other suffix keeps the recorder's default
        // sink.
        if (suffix == QLatin1String("mp4"))
            recorder.setSink(std::make_unique<Mp4VideoSink>());
        recorder.setSound(withSound);
        // If open fails, the child exits with status 1. The parent's readByte then returns at end
        // of file, and the result is an empty name.
        if (recorder.open(folder, baseName, frameSize, 10.0).failed())
            ::_exit(1);
        for (int i = 0; i < frames; ++i) {
            if (withSound) {
                // With sound, each frame's 0.1 s tone chunk is written first. The frame is then
                // given the explicit time i / 10.
                recorder.writeSound(toneChunk(i / 10.0, 0.1, 1000.0));
                recorder.write(noiseFrame(i), i / 10.0);
            } else {
                recorder.write(noiseFrame(i));
            }
        }
        // Tells the parent that every frame has been handed to the recorder. The child then sleeps
        // with the recording still open until it is killed.
        writeByte(toParent[1]);
        for (;;)
            ::pause();
    }
    ::close(toParent[1]);
    // The parent waits for the byte or for end of file, then kills and reaps the child in either
    // case.
    readByte(toParent[0]);
    ::close(toParent[0]);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Returns the temporary only when there is exactly one. An empty result means none or several.
    const QStringList temporaries = temporariesIn(folder);
    return temporaries.size() == 1 ? temporaries.first() : QString();
}

} // namespace

class TestRecordingRecovery : public QObject
{
    Q_OBJECT

private slots:
    void cutRecordingIsMadeWholeUnderItsName_data();
    void cutRecordingIsMadeWholeUnderItsName();
    void completeRecordingLeftUnnamedGetsItsName();
    void recordingOfAnEarlierVersionIsNamedByItsTime();
    void leftAloneWhileAnotherStartRecoversIt();
    void keptWhenItCannotBeRecoveredNow_data();
    void keptWhenItCannotBeRecoveredNow();
    void diskFilledByAnotherWriterMidRecording();
};

void TestRecordingRecovery::cutRecordingIsMadeWholeUnderItsName_data()
{
    QTest::addColumn<bool>("nameTaken");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("written");
    // What a kill may cost: FFmpeg's buffer for an AVI; for an MP4 the open
    // fragment (a second) and the frames inside the H.264 encoder.
    QTest::addColumn<int>("mayLose");
    QTest::addColumn<bool>("withSound");
    // An AVI of 40 frames may lose up to framesBuffered, so between 30 and 40 frames must survive.
    QTest::newRow("its own name") << false << "vid1213T101500.avi" << 40 << framesBuffered << false;
    QTest::newRow("its name taken meanwhile")
        << true << "vid1213T101500-1.avi" << 40 << framesBuffered << false;
    // An MP4 of 60 frames may lose up to 30, so between 30 and 60 frames are accepted.
    QTest::newRow("an MP4") << false << "vid1213T101500.mp4" << 60 << 30 << false;
    QTest::newRow("an MP4 whose name was taken")
        << true << "vid1213T101500-1.mp4" << 60 << 30 << false;
    QTest::newRow("an MP4 with sound: kept") << false << "vid1213T101500.mp4" << 60 << 30 << true;
}

void TestRecordingRecovery::cutRecordingIsMadeWholeUnderItsName()
{
    QFETCH(bool, nameTaken);
    QFETCH(QString, expected);
    QFETCH(int, written);
    QFETCH(int, mayLose);
    QFETCH(bool, withSound);
    // The suffix of the expected name picks the container, and taken is the plain final name that
    // may be occupied.
    const QString suffix = QFileInfo(expected).suffix();
    const QString taken = QStringLiteral("vid1213T101500.") + suffix;

    QTemporaryDir folder;
    const QString temporary = recordingCutShort(
        folder.path(), QStringLiteral("vid1213T101500"), written, suffix, withSound);
    // On failure, the message lists the folder's contents.
    QVERIFY2(!temporary.isEmpty(), qPrintable(entriesOf(folder.path()).join(QLatin1Char(' '))));
    // Visible, and it says which recording it is.
    QVERIFY(temporary.startsWith(QStringLiteral("vid1213T101500.")));
    QVERIFY(temporary.endsWith(QLatin1Char('.') + suffix));
    // Before recovery, a cut AVI is not a whole recording. This is checked only for AVI.
    if (suffix == QLatin1String("avi"))
        QVERIFY(!isWholeRecording(folder.filePath(temporary)));
    // The name is occupied after the cut but before recovery, so recovery must count up to "-1"
    // and leave the other file alone.
    if (nameTaken)
        QVERIFY(writeFile(folder.filePath(taken), "another"));

    const Leftovers leftovers = recoverLeftovers(folder.path());
    QCOMPARE(leftovers.recovered, QStringList { folder.filePath(expected) });
    QVERIFY(leftovers.removed.isEmpty());
    QVERIFY(leftovers.kept.isEmpty());
    QVERIFY(temporariesIn(folder.path()).isEmpty());
    if (suffix == QLatin1String("avi"))
        QVERIFY(isWholeRecording(folder.filePath(expected)));
    // What was still in memory at the kill is lost.
    const int frames = countFrames(folder.filePath(expected));
    // What survives must lie between written - mayLose and written frames.
    QVERIFY2(frames >= written - mayLose && frames <= written, qPrintable(QString::number(frames)));
    // The sound of what is kept is kept with it.
    const std::vector<float> sound = decodedSound(folder.filePath(expected));
    if (withSound) {
        // The sound's length in seconds is its sample count divided by SoundChunk::rate. It must
        // be within 0.2 s of frames / 10; for example, 45 frames call for about 4.5 s.
        const double seconds = double(sound.size()) / SoundChunk::rate;
        QVERIFY2(qAbs(seconds - frames / 10.0) < 0.2,
            qPrintable(QStringLiteral("%1 s of sound, %2 frames").arg(seconds).arg(frames)));
        QVERIFY(toneStrength(sound.data(), qint64(sound.size()), 1000.0) > 0.1);
    } else {
        QVERIFY(sound.empty());
    }
    if (nameTaken)
        QCOMPARE(readFile(folder.filePath(taken)), QByteArray("another"));
    // Done once: the next start finds nothing.
    const Leftovers again = recoverLeftovers(folder.path());
    // A second run finds nothing, which shows the first run left no temporary behind.
    QVERIFY(again.recovered.isEmpty() && again.removed.isEmpty() && again.kept.isEmpty());
}

void TestRecordingRecovery::completeRecordingLeftUnnamedGetsItsName()
{
    // As after a rename that failed (EACCES, EDQUOT) in a process that is gone.
    QTemporaryDir folder;
    // The temporary's name carries the pid of a process that no longer runs, so recovery treats it
    // as abandoned.
    const QString temporary
        = QStringLiteral("vid0101T000000.zav-%1-0123456789abcdef.part.avi").arg(deadProcessId());
    QVERIFY(writeWholeRecording(folder.filePath(temporary), 12));

    const Leftovers leftovers = recoverLeftovers(folder.path());
    const QString expected = folder.filePath(QStringLiteral("vid0101T000000.avi"));
    // A complete recording is only renamed to its base name, and it keeps all 12 frames.
    QCOMPARE(leftovers.recovered, QStringList { expected });
    QCOMPARE(entriesOf(folder.path()), QStringList { QStringLiteral("vid0101T000000.avi") });
    QCOMPARE(countFrames(expected), 12);
}

void TestRecordingRecovery::recordingOfAnEarlierVersionIsNamedByItsTime()
{
    QTemporaryDir folder;
    const QString cut = recordingCutShort(folder.path(), QStringLiteral("vid0101T000000"), 20);
    QVERIFY(!cut.isEmpty());
    // Earlier versions hid their temporaries and did not say the final name.
    const QString hidden = cut.mid(cut.indexOf(QStringLiteral(".zav-")));
    QVERIFY(QFile::rename(folder.filePath(cut), folder.filePath(hidden)));
    // With no base name available, recovery must build the name from this modification time.
    const QDateTime changed(QDate(2026, 3, 5), QTime(14, 7, 9));
    QFile file(folder.filePath(hidden));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(changed, QFileDevice::FileModificationTime));
    file.close();

    const Leftovers leftovers = recoverLeftovers(folder.path());
    // The expected name is built from the month, day, hour, minute and second of the modification
    // time set above.
    QCOMPARE(
        leftovers.recovered, QStringList { folder.filePath(QStringLiteral("vid0305T140709.avi")) });
    QVERIFY(countFrames(leftovers.recovered.first()) > 0);
}

void TestRecordingRecovery::leftAloneWhileAnotherStartRecoversIt()
{
    QTemporaryDir folder;
    const QString cut = recordingCutShort(folder.path(), QStringLiteral("vid0101T000000"), 20);
    QVERIFY(!cut.isEmpty());
    const QByteArray before = readFile(folder.filePath(cut));
    // Another program starting at the same time holds it.
    QFile held(folder.filePath(cut));
    QVERIFY(held.open(QIODevice::ReadOnly));
    // A non-blocking exclusive flock stands for another process using the temporary. Recovery must
    // skip it and leave its bytes unchanged.
    QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);

    const Leftovers leftovers = recoverLeftovers(folder.path());
    QVERIFY(leftovers.recovered.isEmpty() && leftovers.removed.isEmpty());
    QCOMPARE(entriesOf(folder.path()), QStringList { cut });
    QCOMPARE(readFile(folder.filePath(cut)), before);
}

void TestRecordingRecovery::keptWhenItCannotBeRecoveredNow_data()
{
    // failure is the errno that file creation fails with. stopped makes the stop callback return
    // true.
    QTest::addColumn<int>("failure");
    QTest::addColumn<bool>("stopped");
    QTest::newRow("the disk is full") << ENOSPC << false;
    QTest::newRow("the folder takes no new file") << EACCES << false;
    QTest::newRow("the program stops meanwhile") << 0 << true;
}

void TestRecordingRecovery::keptWhenItCannotBeRecoveredNow()
{
    QFETCH(int, failure);
    QFETCH(bool, stopped);

    QTemporaryDir folder;
    const QString cut = recordingCutShort(folder.path(), QStringLiteral("vid0101T000000"), 20);
    QVERIFY(!cut.isEmpty());
    const QByteArray before = readFile(folder.filePath(cut));
    FakeSaveFileSystem fileSystem;
    fileSystem.failCreate(failure);

    // The third argument tells recovery that the program is stopping. In that row, nothing is
    // recovered, removed or kept.
    const Leftovers leftovers
        = recoverLeftovers(folder.path(), fileSystem, [stopped] { return stopped; });
    QVERIFY(leftovers.recovered.isEmpty() && leftovers.removed.isEmpty());
    if (stopped) {
        QVERIFY(leftovers.kept.isEmpty());
    } else {
        // A temporary that cannot be recovered now is listed as kept, paired with a SaveError
        // carrying the errno.
        QCOMPARE(leftovers.kept.size(), 1);
        QCOMPARE(leftovers.kept.first().first, folder.filePath(cut));
        QCOMPARE(leftovers.kept.first().second.number(), failure);
    }
    // The kept temporary stays in place with its bytes unchanged, so a later run can still recover
    // it.
    QCOMPARE(entriesOf(folder.path()), QStringList { cut });
    QCOMPARE(readFile(folder.filePath(cut)), before);

    // Room again: the next start recovers it.
    QCOMPARE(recoverLeftovers(folder.path()).recovered.size(), 1);
}

void TestRecordingRecovery::diskFilledByAnotherWriterMidRecording()
{
    // Mounting needs root, so other users skip this test.
    if (::geteuid() != 0)
        QSKIP("mounting a small tmpfs needs root; run the tests as root (as CI does) for this one");
    QTemporaryDir mountPoint;
    const QByteArray where = QFile::encodeName(mountPoint.path());
    // An 8 MiB tmpfs, so that filling it takes little time.
    if (::mount("tmpfs", where.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=8m") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a tmpfs: ") + qt_error_string(errno)));
    // Detaches the mount when the scope ends, including an early return from a failed QVERIFY.
    struct Unmount
    {
        QByteArray where;
        ~Unmount() { ::umount2(where.constData(), MNT_DETACH); }
    } unmount { where };
    const QString folder = mountPoint.path();

    // The recorder runs in a process of its own, so that the next start,
    // below, finds its temporary left by a writer that is gone.
    int toParent[2];
    // toParent reports that the first 20 frames are written. toChild tells the child to go on once
    // the disk is full.
    int toChild[2];
    QVERIFY(::pipe(toParent) == 0 && ::pipe(toChild) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        VideoRecorder recorder;
        recorder.setSpaceMargin(16 * 1024);
        // The counters are updated from the recorder's signals, and the exit status below is
        // derived from them.
        int failures = 0;
        int saves = 0;
        QObject::connect(&recorder, &VideoRecorder::failed, [&failures] { ++failures; });
        QObject::connect(&recorder, &VideoRecorder::saved, [&saves] { ++saves; });
        if (recorder.open(folder, QStringLiteral("vid0101T000000"), frameSize, 10.0).failed())
            ::_exit(1);
        // These 20 frames are written while the disk still has room. They are what recovery can
        // later bring back.
        for (int i = 0; i < 20; ++i)
            recorder.write(noiseFrame(i));
        writeByte(toParent[1]);
        readByte(toChild[0]);
        for (int i = 20; i < 40; ++i)
            recorder.write(noiseFrame(i));
        // The child exits with 0 only if the recorder reported at least one failure and never a
        // save. Anything else gives 2.
        recorder.close();
        ::_exit(failures > 0 && saves == 0 ? 0 : 2);
    }
    QVERIFY(readByte(toParent[0]));

    // Another writer takes every byte left.
    const QString filler = QDir(folder).filePath(QStringLiteral("filler"));
    {
        // Writes 4 KiB blocks until a write or flush comes up short, which leaves the tmpfs full.
        QFile file(filler);
        QVERIFY(file.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'f');
        while (file.write(block) == block.size() && file.flush()) { }
    }
    QVERIFY(writeByte(toChild[1]));
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // The child must have exited normally and with status 0, as described above.
    QVERIFY(WIFEXITED(status));
    QVERIFY2(
        WEXITSTATUS(status) == 0, "the recorder did not report the full disk, or named the file");

    // No final name holds a file that cannot be made whole.
    const QStringList temporaries = temporariesIn(folder);
    QCOMPARE(temporaries.size(), 1);
    // The only vid*.avi entry is the temporary, so no final name holds a broken recording.
    QCOMPARE(QDir(folder).entryList({ QStringLiteral("vid*.avi") }, QDir::Files), temporaries);

    // Removing the filler frees space, so the next recovery can rename the temporary.
    QVERIFY(QFile::remove(filler));
    const Leftovers leftovers = recoverLeftovers(folder);
    const QString recovered = QDir(folder).filePath(QStringLiteral("vid0101T000000.avi"));
    QCOMPARE(leftovers.recovered, QStringList { recovered });
    QVERIFY(isWholeRecording(recovered));
    const int frames = countFrames(recovered);
    // The last 20 frames came after the disk was full. Of the first 20, up to framesBuffered may
    // be lost, so between 10 and 20 frames are accepted.
    QVERIFY2(frames >= 20 - framesBuffered && frames <= 20, qPrintable(QString::number(frames)));
}

QTEST_GUILESS_MAIN(TestRecordingRecovery)
#include "tst_recordingrecovery.moc"
