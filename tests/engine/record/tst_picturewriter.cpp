// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakesavefilesystem.h"
#include "picturewriter.h"
#include "recordingrecovery.h"
#include "savefolder.h"
#include "savetestsupport.h"

#include <QtTest>

#include <atomic>
#include <thread>

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

/** A small picture whose every pixel differs from its neighbours. */
QImage testPicture(int width = 64, int height = 48)
{
    // The format is RGB888 and each channel is reduced modulo 256, so a pixel's colour comes only
    // from its coordinates. For example, pixel (3, 2) gets qRgb(21, 22, 6) from 3*7, 2*11 and 3*2.
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            picture.setPixel(x, y, qRgb((x * 7) % 256, (y * 11) % 256, (x * y) % 256));
    return picture;
}

/** Noise, which PNG cannot shrink much: a large file. */
QImage noisePicture(int width, int height)
{
    QImage picture(width, height, QImage::Format_RGB32);
    // The seed is fixed, so each run draws the same noise and produces the same file.
    QRandomGenerator random(42);
    for (int y = 0; y < height; ++y) {
        // Each scanline is written as 32-bit ARGB words. The top byte is forced to 0xff so every
        // pixel is opaque, and only the low 24 colour bits come from the generator.
        auto* line = reinterpret_cast<quint32*>(picture.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random.generate() & 0xffffffu);
    }
    return picture;
}

// Both sides are converted to RGB32 before comparing, so a PNG that reads back in another format
// still matches when its pixels match. A missing or unreadable file gives a null image, which
// never equals a real picture.
bool samePicture(const QString& path, const QImage& picture)
{
    return QImage(path).convertToFormat(QImage::Format_RGB32)
        == picture.convertToFormat(QImage::Format_RGB32);
}

// Holds one failed signal. The text and number are copied out of the SaveError so the checks do
// not depend on it after the signal.
struct Failure
{
    QString path;
    QString reason;
    int errorNumber;
};

/**
 * Returns once every picture queued so far is saved or failed, with the
 * writer's signals (emitted by then, queued to this thread) delivered.
 */
void finish(PictureWriter& writer)
{
    // The order matters. waitForIdle returns only once the writer thread has emitted its signals,
    // and processEvents then runs the queued slots. Without processEvents, Results would still be
    // empty when the test checks it.
    writer.waitForIdle();
    QCoreApplication::processEvents();
}

/** The writer's signals, delivered in the test's thread. */
class Results : public QObject
{
public:
    explicit Results(PictureWriter& writer)
    {
        // Each connection uses this as its context, so signals emitted from the writer's thread
        // are queued and the lambdas run in the test thread. That is why the lists need no lock.
        connect(
            &writer, &PictureWriter::saved, this, [this](const QString& path) { saved << path; });
        connect(&writer, &PictureWriter::failed, this,
            [this](const QString& path, const SaveError& error) {
                failures << Failure { path, error.text(), error.number() };
            });
    }
    // Tests compare this with the number of save calls, which proves that each save ended in
    // exactly one signal of either kind.
    int count() const { return saved.size() + failures.size(); }

    QStringList saved;
    QList<Failure> failures;
};

/** Holds a writer inside writeAll() until released. */
class Gate
{
public:
    // The returned callback runs in the writer's thread, inside the fake file system. It records
    // that the gate was reached and then blocks until release().
    std::function<void()> pause()
    {
        return [this] {
            std::unique_lock<std::mutex> lock(mutex);
            reached = true;
            // The predicate covers spurious wakeups, and it also covers a release that comes
            // before the wait. Once open is true, this and every later pause return at once, so
            // only writes before the release are held.
            opened.wait(lock, [this] { return open; });
        };
    }
    // Polled by QTRY_VERIFY from the test thread. The mutex makes the writer thread's flag visible
    // here.
    bool isReached()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return reached;
    }
    // Both the flag change and notify_all happen under the lock, so a waiter cannot check the flag
    // and then miss the wakeup.
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        open = true;
        opened.notify_all();
    }

private:
    // Guards both flags below, which the writer thread and the test thread share.
    std::mutex mutex;
    std::condition_variable opened;
    bool reached = false;
    bool open = false;
};

/** Prepares a save that must fail: makes the folder and the fake file system fail. */
using FailureSetup = std::function<void(FakeSaveFileSystem& fileSystem, const QString& folder)>;

} // namespace

// Lets a QTest data column hold a FailureSetup, which is fetched with QFETCH.
Q_DECLARE_METATYPE(FailureSetup)

class TestPictureWriter : public QObject
{
    Q_OBJECT

private slots:
    void savedPictureReadsBack();
    void namesCountUpAndNeverReplace_data();
    void namesCountUpAndNeverReplace();
    void failureLeavesNoFile_data();
    void failureLeavesNoFile();
    void fullQueueDropsAndReports();
    void waitingForRoomDropsNothing();
    void destructionSavesWhatIsQueued();
    void killedWriterLeavesNoFinalFile();
};

// The writer appends ".png" to the base name inside the given folder. The test checks that there
// is one signal, that it names that path, and that the pixels read back unchanged.
void TestPictureWriter::savedPictureReadsBack()
{
    QTemporaryDir folder;
    const QImage picture = testPicture();
    PictureWriter writer;
    Results results(writer);

    writer.save(picture, folder.path(), QStringLiteral("snapshot__2024_03_12__14_25_01_123"));
    finish(writer);
    QCOMPARE(results.count(), 1);
    const QString expected
        = folder.filePath(QStringLiteral("snapshot__2024_03_12__14_25_01_123.png"));
    QCOMPARE(results.saved, QStringList { expected });
    QVERIFY(samePicture(expected, picture));
    // A listing with only the final name shows that no temporary stays beside it after a
    // successful save.
    QCOMPARE(entriesOf(folder.path()), QStringList { QFileInfo(expected).fileName() });
}

// occupant is what already sits at shot.png before the save, created by occupy(). The names column
// lists the files the pictures must end up in, in save order.
void TestPictureWriter::namesCountUpAndNeverReplace_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::addColumn<bool>("firstCounterTaken");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("free name") << Occupant::None << false << 1 << QStringList { "shot.png" };
    QTest::newRow("burst under one name")
        << Occupant::None << false << 3 << QStringList { "shot.png", "shot-1.png", "shot-2.png" };
    QTest::newRow("taken by a file")
        << Occupant::File << false << 1 << QStringList { "shot-1.png" };
    // With both shot.png and shot-1.png taken, counting goes on past them. The two pictures land
    // in shot-2.png and shot-3.png.
    QTest::newRow("taken with its first counter")
        << Occupant::File << true << 2 << QStringList { "shot-2.png", "shot-3.png" };
    // A link that points nowhere still takes the name. The picture goes to shot-1.png and is not
    // written through the link.
    QTest::newRow("dangling symlink")
        << Occupant::DanglingSymlink << false << 1 << QStringList { "shot-1.png" };
    // The link's target lies in the separate outside folder. verifyUntouched later checks that the
    // target is unchanged.
    QTest::newRow("symlink to a file outside")
        << Occupant::SymlinkToOutsideFile << false << 1 << QStringList { "shot-1.png" };
    QTest::newRow("folder") << Occupant::Folder << false << 1 << QStringList { "shot-1.png" };
}

void TestPictureWriter::namesCountUpAndNeverReplace()
{
    QFETCH(Occupant, occupant);
    QFETCH(bool, firstCounterTaken);
    QFETCH(int, pictures);
    QFETCH(QStringList, names);

    QTemporaryDir folder;
    QTemporaryDir outside;
    const QString taken = folder.filePath(QStringLiteral("shot.png"));
    // The occupant is created at shot.png, and any link target is placed in outside, so writing
    // through a link would show up there.
    QVERIFY(occupy(occupant, taken, outside.path()));
    if (firstCounterTaken)
        QVERIFY(writeFile(folder.filePath(QStringLiteral("shot-1.png")), "earlier"));

    PictureWriter writer;
    Results results(writer);
    QList<QImage> saved;
    for (int i = 0; i < pictures; ++i) {
        // Each picture is one pixel wider than the one before. That way each file can be matched
        // only to its own save, and a mix-up of order or names fails the pixel check.
        saved << testPicture(32 + i, 24);
        writer.save(saved.last(), folder.path(), QStringLiteral("shot"));
    }
    finish(writer);
    QCOMPARE(results.count(), pictures);

    QStringList paths;
    for (const QString& name : qAsConst(names))
        paths << folder.filePath(name);
    // One writer thread: pictures keep their order.
    QCOMPARE(results.saved, paths);
    for (int i = 0; i < pictures; ++i)
        QVERIFY2(samePicture(paths.at(i), saved.at(i)), qPrintable(paths.at(i)));
    // Whatever held shot.png must still be as occupy() left it, even though the writer chose names
    // around it.
    verifyUntouched(occupant, taken, outside.path());
    if (firstCounterTaken)
        QCOMPARE(readFile(folder.filePath(QStringLiteral("shot-1.png"))), QByteArray("earlier"));
    // After successful saves, no temporary may remain in the folder.
    QVERIFY(temporariesIn(folder.path()).isEmpty());
}

// Each row makes the fake file system or the real folder fail. It then gives the errno and the
// text the failed signal must carry.
void TestPictureWriter::failureLeavesNoFile_data()
{
    QTest::addColumn<FailureSetup>("setup");
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QString>("baseName");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("reason");
    // Root writes into any folder whatever its permissions.
    QTest::addColumn<bool>("notAsRoot");

    const QImage picture = testPicture();
    const QString name = QStringLiteral("shot");
    // Used by rows whose failure comes only from the picture or the name, with nothing prepared.
    const FailureSetup nothing = [](FakeSaveFileSystem&, const QString&) {};

    // The two disk-full rows differ only in the count given to failWritesAfter: 1000 for a file
    // cut after some data, 0 for a file refused from the start.
    QTest::newRow("disk full mid-write")
        << FailureSetup([](FakeSaveFileSystem& fs, const QString&) { fs.failWritesAfter(1000); })
        << picture << name << ENOSPC << "No space left on device" << false;
    QTest::newRow("disk full from the first byte")
        << FailureSetup([](FakeSaveFileSystem& fs, const QString&) { fs.failWritesAfter(0); })
        << picture << name << ENOSPC << "No space left on device" << false;
    QTest::newRow("read-only file system")
        << FailureSetup([](FakeSaveFileSystem& fs, const QString&) { fs.failCreate(EROFS); })
        << picture << name << EROFS << "Read-only file system" << false;
    QTest::newRow("permission denied")
        << FailureSetup([](FakeSaveFileSystem& fs, const QString&) { fs.failCreate(EACCES); })
        << picture << name << EACCES << "Permission denied" << false;
    QTest::newRow("folder gone") << FailureSetup([](FakeSaveFileSystem& fs, const QString&) {
        fs.failEverything(ENOENT);
    }) << picture << name << ENOENT
                                 << "No such file or directory" << false;
    QTest::newRow("rename fails") << FailureSetup(
        [](FakeSaveFileSystem& fs, const QString&) { fs.failRename(EIO); })
                                  << picture << name << EIO << "Input/output error" << false;
    // Setup runs before the writer exists, so the writer meets the file in place of the folder
    // only when it saves, and must report ENOTDIR.
    QTest::newRow("real folder replaced by a file")
        << FailureSetup([](FakeSaveFileSystem&, const QString& folder) {
               // A QVERIFY inside the lambda returns only from the lambda. The test body checks
               // QTest::currentTestFailed() afterwards.
               QVERIFY(QDir(folder).removeRecursively());
               QVERIFY(writeFile(folder, "a file now"));
           })
        << picture << name << ENOTDIR << "Not a directory" << false;
    QTest::newRow("real folder removed")
        << FailureSetup(
               [](FakeSaveFileSystem&, const QString& folder) { QVERIFY(QDir().rmdir(folder)); })
        << picture << name << ENOENT << "No such file or directory" << false;
    // Mode 0500 leaves the owner read and execute access but no write, so nothing can be created
    // in the folder. A root user is not stopped by this, hence notAsRoot.
    QTest::newRow("real folder without write permission (0500)") << FailureSetup(
        [](FakeSaveFileSystem&, const QString& folder) {
            QVERIFY(::chmod(QFile::encodeName(folder).constData(), 0500) == 0);
        }) << picture << name << EACCES << "Permission denied" << true;
    // A null QImage must fail with EINVAL without creating any file.
    QTest::newRow("null picture") << nothing << QImage() << name << EINVAL
                                  << "There is no picture to save" << false;
    // A slash in the base name is rejected with EINVAL, so no save can reach outside the folder.
    QTest::newRow("base name with a slash")
        << nothing << picture << QStringLiteral("../shot") << EINVAL
        << "Not a valid file name: \"../shot\"" << false;
}

void TestPictureWriter::failureLeavesNoFile()
{
    QFETCH(FailureSetup, setup);
    QFETCH(QImage, picture);
    QFETCH(QString, baseName);
    QFETCH(int, errorNumber);
    QFETCH(QString, reason);
    QFETCH(bool, notAsRoot);
    // Rows marked notAsRoot would wrongly pass or fail under root, so they are skipped there.
    if (notAsRoot && ::geteuid() == 0)
        QSKIP("root writes into any folder whatever its permissions");

    QTemporaryDir root;
    // The folder sits inside its own temporary root. That lets the root listing show that nothing
    // was created beside the folder, and lets setups delete or replace the folder safely.
    const QString folder = root.filePath(QStringLiteral("saves"));
    QVERIFY(QDir().mkdir(folder));
    FakeSaveFileSystem fileSystem;
    setup(fileSystem, folder);
    // Stops here if the setup lambda's own QVERIFY failed, since the rest of the checks would then
    // test nothing.
    if (QTest::currentTestFailed())
        return;
    // The snapshot is taken after setup, so a file placed by setup counts as already there.
    const QStringList rootBefore = entriesOf(root.path());

    PictureWriter writer(fileSystem);
    Results results(writer);
    writer.save(picture, folder, baseName);
    finish(writer);
    // After this, the unnumbered chmod line gives back write permission for the 0500 row, so the
    // listing and QTemporaryDir's cleanup can work. It does no harm for the other rows.
    QCOMPARE(results.count(), 1);
    ::chmod(QFile::encodeName(folder).constData(), 0700);

    QCOMPARE(results.failures.size(), 1);
    const Failure& failure = results.failures.first();
    // The reported path is the intended final name, even for an invalid base name. For example,
    // "../shot" is reported as the folder followed by "/../shot.png".
    QCOMPARE(failure.path, folder + QLatin1Char('/') + baseName + QStringLiteral(".png"));
    QCOMPARE(failure.reason, reason);
    QCOMPARE(failure.errorNumber, errorNumber);
    // No final file, no temporary, nothing beside the folder either.
    QCOMPARE(entriesOf(root.path()), rootBefore);
    // In the rows that remove or replace the folder it is no longer a directory. There, only the
    // root listing is checked.
    if (QFileInfo(folder).isDir())
        QCOMPARE(entriesOf(folder), QStringList());
}

void TestPictureWriter::fullQueueDropsAndReports()
{
    QTemporaryDir folder;
    FakeSaveFileSystem fileSystem;
    Gate gate;
    // The first write of the first save blocks in the gate. Later writes pass freely once the gate
    // is released.
    fileSystem.pauseWriteAfter(0, gate.pause());
    PictureWriter writer(fileSystem);
    Results results(writer);

    // The first picture holds the writer; the queue then takes maxQueued more.
    writer.save(testPicture(), folder.path(), QStringLiteral("held"));
    // The held picture has left the queue only once its write has started. Waiting for the gate
    // makes exactly maxQueued slots free for the loop below.
    QTRY_VERIFY(gate.isReached());
    for (int i = 0; i < PictureWriter::maxQueued; ++i)
        writer.save(testPicture(), folder.path(), QStringLiteral("queued"));
    QVERIFY(results.failures.isEmpty());
    // The queue is now full. This save must be refused at once with EAGAIN, and the failed signal
    // arrives without any event processing.
    writer.save(testPicture(), folder.path(), QStringLiteral("dropped"));
    // Reported at once, in the caller's thread.
    QCOMPARE(results.failures.size(), 1);
    QCOMPARE(results.failures.first().path, folder.filePath(QStringLiteral("dropped.png")));
    QCOMPARE(results.failures.first().errorNumber, EAGAIN);

    gate.release();
    finish(writer);
    // The held picture plus every queued one is saved. Only the dropped picture is missing.
    QCOMPARE(results.saved.size(), 1 + PictureWriter::maxQueued);
    QCOMPARE(results.failures.size(), 1);
    QVERIFY(!QFileInfo::exists(folder.filePath(QStringLiteral("dropped.png"))));
    // The queued pictures all share one base name, so counting up gives each its own file: 1 +
    // maxQueued entries and no temporaries.
    QCOMPARE(entriesOf(folder.path()).size(), 1 + PictureWriter::maxQueued);
}

void TestPictureWriter::waitingForRoomDropsNothing()
{
    QTemporaryDir folder;
    FakeSaveFileSystem fileSystem;
    Gate gate;
    fileSystem.pauseWriteAfter(0, gate.pause());
    PictureWriter writer(fileSystem);
    Results results(writer);

    // The writer is held on the first picture with a full queue behind it.
    writer.save(testPicture(), folder.path(), QStringLiteral("held"));
    QTRY_VERIFY(gate.isReached());
    for (int i = 0; i < PictureWriter::maxQueued; ++i)
        writer.save(testPicture(), folder.path(), QStringLiteral("queued"));
    // Shared between the test thread and the analysis thread, hence atomic.
    std::atomic_bool waiting { false };
    std::atomic_bool queued { false };
    std::thread analysis([&] {
        waiting = true;
        // Blocks while the queue is full. The save after it therefore finds room and is not
        // dropped.
        writer.waitForRoom();
        writer.save(testPicture(), folder.path(), QStringLiteral("waited"));
        queued = true;
    });
    QTRY_VERIFY(waiting);
    // While the writer is held, the thread must still be waiting, so queued has not been set.
    QVERIFY(!queued);

    // Releasing the gate lets the writer drain its queue, which frees room for the waiting thread.
    gate.release();
    // The thread is joined before finish(), so the waited save is queued before waitForIdle checks
    // for idle.
    analysis.join();
    finish(writer);
    // Every save succeeds: the held picture, the queued ones, and the one that waited.
    QCOMPARE(results.saved.size(), 2 + PictureWriter::maxQueued);
    QVERIFY(results.failures.isEmpty());
    QVERIFY(QFileInfo::exists(folder.filePath(QStringLiteral("waited.png"))));
}

void TestPictureWriter::destructionSavesWhatIsQueued()
{
    QTemporaryDir folder;
    const QImage picture = testPicture(640, 480);
    {
        // The writer is destroyed at the closing brace, right after queueing. The files found
        // afterwards show that destruction completed every queued save instead of dropping it.
        PictureWriter writer;
        for (int i = 0; i < PictureWriter::maxQueued; ++i)
            writer.save(picture, folder.path(), QStringLiteral("last"));
    }
    const QStringList names = entriesOf(folder.path());
    // All saves used one base name, so there are maxQueued distinct files, and each one must hold
    // the picture.
    QCOMPARE(names.size(), PictureWriter::maxQueued);
    for (const QString& name : names)
        QVERIFY2(samePicture(folder.filePath(name), picture), qPrintable(name));
}

void TestPictureWriter::killedWriterLeavesNoFinalFile()
{
    QTemporaryDir folder;
    // The child writes one byte on this pipe once its write is held. The parent reads it to know
    // the temporary exists.
    int toParent[2];
    QVERIFY(::pipe(toParent) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The child starts saving a large picture and is held after part of
        // the file, as a slow disk would hold it, until it is killed.
        ::close(toParent[0]);
        FakeSaveFileSystem fileSystem;
        // Noise keeps the PNG larger than 64 KiB, so the write really stops after 64 KiB. The
        // callback reports this and then sleeps until the parent kills the child.
        fileSystem.pauseWriteAfter(64 * 1024, [&] {
            const char ready = 'w';
            // _exit leaves the child without running the parent's exit handlers or static
            // destructors.
            if (::write(toParent[1], &ready, 1) != 1)
                ::_exit(1);
            for (;;)
                ::pause();
        });
        PictureWriter writer(fileSystem);
        // waitForIdle cannot return while the write is held. The _exit(2) below runs only if the
        // save finished without reaching the pause.
        writer.save(noisePicture(1280, 720), folder.path(), QStringLiteral("large"));
        writer.waitForIdle();
        ::_exit(2);
    }
    ::close(toParent[1]);
    // The parent closed its write end first, so read returns 0 if the child exits without writing.
    // That case is treated as not held.
    char ready = 0;
    const bool held = ::read(toParent[0], &ready, 1) == 1;
    ::close(toParent[0]);
    // The child is killed and reaped before failing, so no process outlives the test.
    if (!held) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        QFAIL("the child did not start writing");
    }

    // A running writer's temporary is not stale.
    const QStringList temporaries = temporariesIn(folder.path());
    // While the child is alive, it has exactly one temporary, and the owner recorded in that
    // temporary is the child's pid.
    QCOMPARE(temporaries.size(), 1);
    QCOMPARE(temporaryOwner(temporaries.first()), static_cast<qint64>(child));
    // Recovery must leave a temporary alone while its owning process still runs.
    QCOMPARE(recoverLeftovers(folder.path()).removed.size(), 0);

    QCOMPARE(::kill(child, SIGKILL), 0);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    // WIFSIGNALED confirms that the child was killed and did not exit on its own.
    QVERIFY(WIFSIGNALED(status));
    // After the kill, only the temporary is present. No final-named file exists.
    QCOMPARE(entriesOf(folder.path()), temporaries);
    // The temporary holds exactly the 64 KiB written before the pause.
    QCOMPARE(QFileInfo(folder.filePath(temporaries.first())).size(), 64 * 1024);

    // Now that its owner is gone, the temporary is stale, and recovery removes it.
    QCOMPARE(recoverLeftovers(folder.path()).removed.size(), 1);
    QCOMPARE(entriesOf(folder.path()), QStringList());
}

// QTEST_GUILESS_MAIN provides the QCoreApplication whose event processing finish() relies on.
QTEST_GUILESS_MAIN(TestPictureWriter)
#include "tst_picturewriter.moc"
