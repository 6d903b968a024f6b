// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderquota.h"

#include <QtTest>

#include <sys/file.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

// Sizes below are built from this. With a limit of 1 MB, the quota has 1024 of these to spend, so
// one file of 1500 KiB is over the limit by itself.
constexpr qint64 kib = 1024;

/** Files of the program, by name, with their size and age in hours. */
struct OwnFile
{
    QString name;
    qint64 size;
    // makeFile turns this into a modification time that many hours before now, so a larger number
    // is an older file.
    int hoursOld;
};

// Creates or truncates the file, sets its length with resize instead of writing data, then
// backdates its modification time. Returns false as soon as any step fails, which is why every
// call is wrapped in QVERIFY.
bool makeFile(const QString& path, qint64 size, int hoursOld)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return false;
    // The 64-bit factor keeps the product of seconds per hour and age out of int arithmetic.
    return file.setFileTime(QDateTime::currentDateTime().addSecs(-3600LL * hoursOld),
        QFileDevice::FileModificationTime);
}

// Things in the folder that are not the program's, however old and large.
const QStringList foreignFiles = {
    QStringLiteral("holiday.png"),
    QStringLiteral("snapshot__2024.png"),
    QStringLiteral("vid.avi"),
    QStringLiteral("vid0305T140709.avi.bak"),
    QStringLiteral("Snapshot__2024_03_05__14_07_09_042.png"),
    QStringLiteral(".zav-4242-0123456789abcdef.part.avi"),
};

} // namespace

// Checks three things about FolderQuota: which names it treats as its own, which of those files it
// removes to get a folder under its limit, and what it must leave alone whatever its size or age.
class TestFolderQuota : public QObject
{
    Q_OBJECT

private slots:
    void ownFileNames_data();
    void ownFileNames();
    void removesOnlyTheOldestOwnFiles_data();
    void removesOnlyTheOldestOwnFiles();
    void symlinksAndFoldersAreNeverTouched();
    void countsWhatIsAddedWithoutReadingTheFolderAgain();
    void filesAnotherProgramMayUseAreKept_data();
    void filesAnotherProgramMayUseAreKept();
};

// Each row pairs a name with whether isOwnFileName is expected to accept it. The accepted names
// include a -N suffix for a taken name and a three-digit hour field. The rejected ones are near
// misses: hidden .part temporaries, Matroska, a missing milliseconds field, another extension, a
// trailing suffix and capitals.
void TestFolderQuota::ownFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("own");
    QTest::newRow("picture") << "snapshot__2024_03_05__14_07_09_042.png" << true;
    QTest::newRow("picture under a taken name")
        << "snapshot__2024_03_05__14_07_09_042-2.png" << true;
    QTest::newRow("recording") << "vid0305T140709.avi" << true;
    QTest::newRow("recording under a taken name") << "vid0305T140709-1.avi" << true;
    QTest::newRow("MP4 recording") << "vid0305T140709.mp4" << true;
    QTest::newRow("MP4 recording under a taken name") << "vid0305T140709-3.mp4" << true;
    QTest::newRow("footage past 99 hours") << "vid0000T1000102.avi" << true;
    QTest::newRow("footage picture past 99 hours")
        << "snapshot__0000_00_00__100_01_02_500-1.png" << true;
    // A hidden temporary is expected to be refused even though it ends in .avi.
    QTest::newRow("temporary of a recording") << ".zav-4242-0123456789abcdef.part.avi" << false;
    QTest::newRow("temporary of an MP4 recording")
        << ".zav-4242-0123456789abcdef.part.mp4" << false;
    QTest::newRow("Matroska") << "vid0305T140709.mkv" << false;
    QTest::newRow("picture without milliseconds") << "snapshot__2024_03_05__14_07_09.png" << false;
    QTest::newRow("another extension") << "snapshot__2024_03_05__14_07_09_042.jpg" << false;
    QTest::newRow("a copy's suffix") << "vid0305T140709.avi.bak" << false;
    QTest::newRow("a user's video") << "video0305T140709.avi" << false;
    // Matching is expected to tell case apart.
    QTest::newRow("in capitals") << "VID0305T140709.AVI" << false;
}

// Only the name is checked; nothing is created on disk.
void TestFolderQuota::ownFileNames()
{
    QFETCH(QString, name);
    QFETCH(bool, own);
    QCOMPARE(FolderQuota::isOwnFileName(name), own);
}

void TestFolderQuota::removesOnlyTheOldestOwnFiles_data()
{
    // A limit of 0 is the no-limit row: nothing goes and bytesLeft is not compared.
    QTest::addColumn<int>("limitMb");
    QTest::addColumn<QStringList>("busy"); // names
    QTest::addColumn<QStringList>("removed"); // names, oldest first

    // 1400 KiB of own files: 600 + 300 + 300 + 200, oldest first; 1 MB is 1024 KiB.
    QTest::newRow("no limit") << 0 << QStringList() << QStringList();
    // 1400 KiB fits in 2 MB, which is 2048 KiB.
    QTest::newRow("under the limit") << 2 << QStringList() << QStringList();
    // 1400 KiB is over 1024. Removing the oldest file, 600 KiB at 50 h, leaves 800 KiB.
    QTest::newRow("over: the oldest goes")
        << 1 << QStringList() << QStringList { "vid0101T000000.avi" };
    // With the 50 h file busy, the 40 h picture goes, but that still leaves 1100 KiB. The 30 h
    // picture goes next, which leaves 800 KiB.
    QTest::newRow("busy files are kept, the next oldest go")
        << 1 << QStringList { "vid0101T000000.avi" }
        << QStringList { "snapshot__2024_01_02__00_00_00_000.png",
               "snapshot__2024_01_03__00_00_00_000-1.png" };
    // The busy files alone make 600 + 300 + 300 = 1200 KiB, over 1024. The quota is expected to
    // remove the one free file and stop, still over the limit.
    QTest::newRow("busy files alone over the limit: every other goes")
        << 1
        << QStringList { "vid0101T000000.avi", "snapshot__2024_01_02__00_00_00_000.png",
               "snapshot__2024_01_03__00_00_00_000-1.png" }
        << QStringList { "vid0104T000000.avi" };
}

void TestFolderQuota::removesOnlyTheOldestOwnFiles()
{
    QFETCH(int, limitMb);
    QFETCH(QStringList, busy);
    QFETCH(QStringList, removed);

    QTemporaryDir dir;
    // This list is not in age order, so the expected order of removal can only come from the
    // modification times.
    const QList<OwnFile> own = {
        { QStringLiteral("snapshot__2024_01_03__00_00_00_000-1.png"), 300 * kib, 30 },
        { QStringLiteral("vid0101T000000.avi"), 600 * kib, 50 },
        { QStringLiteral("vid0104T000000.avi"), 200 * kib, 20 },
        { QStringLiteral("snapshot__2024_01_02__00_00_00_000.png"), 300 * kib, 40 },
    };
    for (const OwnFile& file : own)
        QVERIFY(makeFile(dir.filePath(file.name), file.size, file.hoursOld));
    // Older and larger than all of ours.
    for (const QString& name : foreignFiles)
        QVERIFY(makeFile(dir.filePath(name), 2048 * kib, 100));

    QStringList busyPaths;
    for (const QString& name : busy)
        busyPaths << dir.filePath(name);
    // Busy paths are handed to enforce exactly as built here. The removed list is compared as
    // absolute paths, in the order of removal.
    FolderQuota quota(dir.path(), limitMb);
    const FolderQuota::Result result = quota.enforce(busyPaths);

    QStringList removedPaths;
    for (const QString& name : removed)
        removedPaths << QFileInfo(dir.filePath(name)).absoluteFilePath();
    QCOMPARE(result.removed, removedPaths);
    QVERIFY(result.failures.isEmpty());
    qint64 left = 0;
    for (const OwnFile& file : own) {
        QCOMPARE(QFile::exists(dir.filePath(file.name)), !removed.contains(file.name));
        if (!removed.contains(file.name))
            left += file.size;
    }
    // The expected bytesLeft counts the own files kept. In the last row that is 1200 KiB, which is
    // still over the limit, so the figure reports what stays rather than the limit.
    if (limitMb > 0)
        QCOMPARE(result.bytesLeft, left);
    // Each foreign file is 2048 KiB and 100 h old, larger and older than any own file, so ranking
    // one of them would have removed it first.
    for (const QString& name : foreignFiles)
        QVERIFY2(QFile::exists(dir.filePath(name)), qPrintable(name));
}

void TestFolderQuota::symlinksAndFoldersAreNeverTouched()
{
    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    const QString target = elsewhere.filePath(QStringLiteral("precious.avi"));
    // The link points outside the folder at a 3000 KiB file. Counting it would put the folder over
    // the limit on its own, and following it would delete the target.
    QVERIFY(makeFile(target, 3000 * kib, 100));
    QVERIFY(QFile::link(target, dir.filePath(QStringLiteral("vid0101T000000.avi"))));
    // A folder is given an own file name, to check that a matching name is not enough.
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("vid0102T000000.avi")));
    // This 1500 KiB file, the newest of the three names, is over the 1 MB limit by itself.
    QVERIFY(makeFile(dir.filePath(QStringLiteral("vid0103T000000.avi")), 1500 * kib, 1));

    const FolderQuota::Result result = FolderQuota(dir.path(), 1).enforce();
    // Only the real file counts and goes.
    QCOMPARE(result.removed,
        QStringList {
            QFileInfo(dir.filePath(QStringLiteral("vid0103T000000.avi"))).absoluteFilePath() });
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("vid0101T000000.avi"))).isSymLink());
    QVERIFY(QFile::exists(target));
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("vid0102T000000.avi"))).isDir());
}

void TestFolderQuota::countsWhatIsAddedWithoutReadingTheFolderAgain()
{
    QTemporaryDir dir;
    QVERIFY(makeFile(dir.filePath(QStringLiteral("vid0101T000000.avi")), 600 * kib, 30));
    FolderQuota quota(dir.path(), 1);
    // The folder is read here, once.
    FolderQuota::Result result = quota.enforce();
    // The first enforce sees 600 KiB against a limit of 1024 KiB, so nothing goes.
    QVERIFY(result.removed.isEmpty());
    QCOMPARE(result.bytesLeft, 600 * kib);

    // Saved by this program, and counted as it says; a file that appears
    // otherwise is not seen until the next quota reads the folder.
    const QString saved = dir.filePath(QStringLiteral("vid0102T000000.avi"));
    QVERIFY(makeFile(saved, 600 * kib, 20));
    // This file is older and larger than the others, but it is never handed to add().
    QVERIFY(makeFile(dir.filePath(QStringLiteral("vid0100T000000.avi")), 900 * kib, 40));
    // The quota now counts 600 + 600 = 1200 KiB. The saved file is busy, so the 30 h file goes,
    // leaving 600 KiB, and the 900 KiB file stays unseen.
    quota.add(saved);
    result = quota.enforce({ saved });
    QCOMPARE(result.removed,
        QStringList {
            QFileInfo(dir.filePath(QStringLiteral("vid0101T000000.avi"))).absoluteFilePath() });
    QCOMPARE(result.bytesLeft, 600 * kib);
    QVERIFY(QFile::exists(dir.filePath(QStringLiteral("vid0100T000000.avi"))));
}

void TestFolderQuota::filesAnotherProgramMayUseAreKept_data()
{
    QTest::addColumn<bool>("savedHere"); // handed to add() rather than found in the folder
    QTest::addColumn<int>("minutesOld");
    QTest::addColumn<bool>("locked"); // another program's command holds it
    QTest::addColumn<bool>("removed");

    // Found by reading the folder and just modified, the file is expected to stay, even though its
    // 1500 KiB is over the limit.
    QTest::newRow("found, saved just now: its command may be about to start")
        << false << 0 << false << false;
    QTest::newRow("found, old, a command of another program works on it")
        << false << 120 << true << false;
    QTest::newRow("found, old, free") << false << 120 << false << true;
    // Handed to add(), the same fresh file is expected to go.
    QTest::newRow("saved here just now") << true << 0 << false << true;
}

void TestFolderQuota::filesAnotherProgramMayUseAreKept()
{
    QFETCH(bool, savedHere);
    QFETCH(int, minutesOld);
    QFETCH(bool, locked);
    QFETCH(bool, removed);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("vid0101T000000.avi"));
    // The file is created with hour-level ageing, then reopened below to set an age in minutes,
    // which makeFile cannot express.
    QVERIFY(makeFile(file, 1500 * kib, 0));
    QFile touch(file);
    QVERIFY(touch.open(QIODevice::ReadWrite));
    QVERIFY(touch.setFileTime(QDateTime::currentDateTime().addSecs(-60LL * minutesOld),
        QFileDevice::FileModificationTime));
    touch.close();
    // The handle stays open until the test returns, so the shared flock taken on it is held while
    // enforce runs.
    QFile holder(file);
    QVERIFY(holder.open(QIODevice::ReadOnly));
    if (locked)
        QCOMPARE(::flock(holder.handle(), LOCK_SH | LOCK_NB), 0);

    // The 1500 KiB file is over the 1 MB limit alone, so only its age, its lock or add() decides
    // whether it goes.
    FolderQuota quota(dir.path(), 1);
    if (savedHere)
        quota.add(file);
    const FolderQuota::Result result = quota.enforce();
    QCOMPARE(result.removed.size(), removed ? 1 : 0);
    QCOMPARE(QFile::exists(file), !removed);
    QVERIFY(result.failures.isEmpty());
}

QTEST_GUILESS_MAIN(TestFolderQuota)
#include "tst_folderquota.moc"
