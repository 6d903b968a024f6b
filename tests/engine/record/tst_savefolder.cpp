// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakesavefilesystem.h"
#include "recordingrecovery.h"
#include "savefolder.h"
#include "savetestsupport.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

QString temporaryName(qint64 pid, const QString& suffix)
{
    return QStringLiteral(".zav-%1-0123456789abcdef.part.%2").arg(pid).arg(suffix);
}

} // namespace

class TestSaveFolder : public QObject
{
    Q_OBJECT

private slots:
    // Each row puts a different kind of entry at the target name before createNew runs: a regular
    // file, a dangling symlink, a symlink to a file in another folder, or a folder.
    void createNewNeverUsesAnExistingName_data();
    void createNewNeverUsesAnExistingName();
    void moveNeverReplaces_data();
    void moveNeverReplaces();
    void errorsCarryTheirNumberAndText();
    void checkSaveFolder_data();
    void checkSaveFolder();
    void folderWithoutWritePermission();
    void staleTemporariesOnlyOfGoneWriters();
};

void TestSaveFolder::createNewNeverUsesAnExistingName_data()
{
    QTest::addColumn<Occupant>("occupant");
    QTest::newRow("file") << Occupant::File;
    QTest::newRow("dangling symlink") << Occupant::DanglingSymlink;
    QTest::newRow("symlink to a file outside") << Occupant::SymlinkToOutsideFile;
    QTest::newRow("folder") << Occupant::Folder;
}

// createNew on the real file system must refuse every occupant with EEXIST. That includes a
// dangling symlink, so it may not create through the link. On refusal it must leave the descriptor
// at -1 and leave both the occupant and any outside target as they were.
void TestSaveFolder::createNewNeverUsesAnExistingName()
{
    QFETCH(Occupant, occupant);
    QTemporaryDir folder;
    QTemporaryDir outside;
    const QString path = folder.filePath(QStringLiteral("picture.png"));
    QVERIFY(occupy(occupant, path, outside.path()));

    int descriptor = -1;
    const SaveError error = SaveFileSystem::real().createNew(path, &descriptor);
    QCOMPARE(error.number(), EEXIST);
    QCOMPARE(descriptor, -1);
    verifyUntouched(occupant, path, outside.path());
}

// The rows cross three ways of moving with four states of the target. A renameError of 0 leaves
// the fake's rename alone, while EINVAL and ENOSYS make the rename fail so that
// moveWithoutReplacing must reach its result another way, as the row labels name. Example: "link
// fallback (ENOSYS), dangling symlink" expects EEXIST with the symlink intact.
void TestSaveFolder::moveNeverReplaces_data()
{
    QTest::addColumn<int>("renameError");
    QTest::addColumn<Occupant>("occupant");
    const QList<QPair<const char*, int>> ways = { { "renameat2", 0 },
        { "link fallback (EINVAL)", EINVAL }, { "link fallback (ENOSYS)", ENOSYS } };
    for (const auto& way : ways) {
        QTest::addRow("%s, free name", way.first) << way.second << Occupant::None;
        QTest::addRow("%s, file", way.first) << way.second << Occupant::File;
        QTest::addRow("%s, dangling symlink", way.first) << way.second << Occupant::DanglingSymlink;
        QTest::addRow("%s, symlink to a file outside", way.first)
            << way.second << Occupant::SymlinkToOutsideFile;
    }
}

void TestSaveFolder::moveNeverReplaces()
{
    QFETCH(int, renameError);
    QFETCH(Occupant, occupant);
    QTemporaryDir folder;
    QTemporaryDir outside;
    const QString from = folder.filePath(QStringLiteral(".zav-1-0000000000000000.part.png"));
    const QString to = folder.filePath(QStringLiteral("picture.png"));
    QVERIFY(writeFile(from, "new"));
    QVERIFY(occupy(occupant, to, outside.path()));
    FakeSaveFileSystem fileSystem;
    fileSystem.failRename(renameError);

    const SaveError error = moveWithoutReplacing(fileSystem, from, to);
    // With a free name the move must succeed, and the folder must then hold only picture.png, so
    // no second name for the data stays behind under the temporary's name. With any occupant the
    // result is EEXIST, and the temporary still holds "new".
    if (occupant == Occupant::None) {
        QVERIFY2(!error.failed(), qPrintable(error.text()));
        QCOMPARE(readFile(to), QByteArray("new"));
        QCOMPARE(entriesOf(folder.path()), QStringList { QStringLiteral("picture.png") });
    } else {
        QCOMPARE(error.number(), EEXIST);
        QCOMPARE(readFile(from), QByteArray("new"));
        verifyUntouched(occupant, to, outside.path());
    }
}

// The missing "missing" subfolder makes createNew fail with ENOENT, and the error text comes from
// the errno. SaveError(int) alone also takes its text from the errno, an explicit text replaces
// it, and a default SaveError is not a failure.
void TestSaveFolder::errorsCarryTheirNumberAndText()
{
    QTemporaryDir folder;
    int descriptor = -1;
    const SaveError error = SaveFileSystem::real().createNew(
        folder.filePath(QStringLiteral("missing/picture.png")), &descriptor);
    QCOMPARE(error.number(), ENOENT);
    QCOMPARE(error.text(), QStringLiteral("No such file or directory"));
    QCOMPARE(SaveError(ENOSPC).text(), QStringLiteral("No space left on device"));
    QCOMPARE(SaveError(EINVAL, QStringLiteral("Odd size")).text(), QStringLiteral("Odd size"));
    QVERIFY(!SaveError().failed());
}

void TestSaveFolder::checkSaveFolder_data()
{
    QTest::addColumn<QString>("layout");
    // createError is injected into the fake's file creation. errorNumber and reason are the
    // expected result, with 0 and an empty text meaning the folder passes.
    QTest::addColumn<int>("createError");
    QTest::addColumn<int>("errorNumber");
    QTest::addColumn<QString>("reason");

    QTest::newRow("writable folder") << "folder" << 0 << 0 << "";
    QTest::newRow("symlink to a folder") << "symlink to folder" << 0 << 0 << "";
    QTest::newRow("missing") << "missing" << 0 << ENOENT << "The folder does not exist";
    QTest::newRow("dangling symlink")
        << "dangling symlink" << 0 << ENOENT << "The folder does not exist";
    QTest::newRow("a file") << "file" << 0 << ENOTDIR << "Not a folder";
    QTest::newRow("symlink to a file") << "symlink to file" << 0 << ENOTDIR << "Not a folder";
    // These two rows use a real, existing folder, but the probe's creation fails. The reason then
    // gets the prefix "The folder is not writable: " before the errno text.
    QTest::newRow("read-only file system")
        << "folder" << EROFS << EROFS << "The folder is not writable: Read-only file system";
    QTest::newRow("permission denied")
        << "folder" << EACCES << EACCES << "The folder is not writable: Permission denied";
}

// checkSaveFolder follows a symlink to a folder and accepts it. It reports ENOENT for a missing
// path or a dangling link, and ENOTDIR for a file or a link to one. Anything else falls back to
// the injected creation error.
void TestSaveFolder::checkSaveFolder()
{
    QFETCH(QString, layout);
    QFETCH(int, createError);
    QFETCH(int, errorNumber);
    QFETCH(QString, reason);

    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("saves"));
    const QString other = root.filePath(QStringLiteral("other"));
    if (layout == QLatin1String("folder")) {
        QVERIFY(QDir().mkdir(path));
    } else if (layout == QLatin1String("symlink to folder")) {
        QVERIFY(QDir().mkdir(other));
        QVERIFY(QFile::link(other, path));
    } else if (layout == QLatin1String("dangling symlink")) {
        QVERIFY(QFile::link(other, path));
    } else if (layout == QLatin1String("file")) {
        QVERIFY(writeFile(path, "not a folder"));
    } else if (layout == QLatin1String("symlink to file")) {
        QVERIFY(writeFile(other, "not a folder"));
        QVERIFY(QFile::link(other, path));
    }
    // The root's listing is taken before the check, so the comparison below catches a probe file
    // or a created folder left by the check.
    const QStringList before = entriesOf(root.path());
    FakeSaveFileSystem fileSystem;
    fileSystem.failCreate(createError);

    const SaveError check = ::checkSaveFolder(path, fileSystem);
    QCOMPARE(check.failed(), errorNumber != 0);
    QCOMPARE(check.number(), errorNumber);
    QCOMPARE(check.text(), reason);
    // The probe leaves nothing behind.
    QCOMPARE(entriesOf(root.path()), before);
    if (QFileInfo(path).isDir())
        QVERIFY(entriesOf(path).isEmpty());
}

// This checks the real permission path without the fake. Mode 0500 leaves read and search but no
// write, so the probe gets EACCES. The mode is restored before any QCOMPARE can return early, so
// QTemporaryDir can still remove the folder.
void TestSaveFolder::folderWithoutWritePermission()
{
    if (::geteuid() == 0)
        QSKIP("root writes into any folder whatever its permissions");
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("saves"));
    QVERIFY(QDir().mkdir(path));
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0500) == 0);

    const SaveError check = ::checkSaveFolder(path);
    ::chmod(QFile::encodeName(path).constData(), 0700);
    QCOMPARE(check.number(), EACCES);
    QCOMPARE(check.text(), QStringLiteral("The folder is not writable: Permission denied"));
}

// recoverLeftovers may remove only regular files whose name is a hidden temporary with lowercase
// digits, an exact ".part.<ext>" ending and the id of a process that no longer runs. A recording
// prefix before the dot is allowed. The kept list varies one of those conditions per entry: the
// pid of this process or of its running parent, no leading dot, uppercase digits, a trailing
// ".bak", no ".part", or pid 0.
void TestSaveFolder::staleTemporariesOnlyOfGoneWriters()
{
    QTemporaryDir folder;
    QTemporaryDir outside;
    const qint64 dead = deadProcessId();
    // A recording's temporary with nothing that decodes is no recording.
    const QStringList stale
        = { temporaryName(dead, QStringLiteral("png")), temporaryName(dead, QStringLiteral("avi")),
              QStringLiteral("vid0101T000000") + temporaryName(dead, QStringLiteral("avi")) };
    const QStringList kept = {
        temporaryName(::getpid(), QStringLiteral("png")), // ours, being written
        temporaryName(::getppid(), QStringLiteral("avi")), // another running process
        QStringLiteral("vid0101T000000") + temporaryName(::getppid(), QStringLiteral("avi")),
        QStringLiteral("zav-%1-0123456789abcdef.part.png").arg(dead), // not hidden
        QStringLiteral(".zav-%1-0123456789ABCDEF.part.png").arg(dead), // not our digits
        QStringLiteral(".zav-%1-0123456789abcdef.part.png.bak").arg(dead),
        QStringLiteral(".zav-%1-0123456789abcdef.png").arg(dead),
        QStringLiteral(".zav-0-0123456789abcdef.part.png"),
        QStringLiteral("vid0101T000000.avi"),
    };
    for (const QString& name : stale + kept)
        QVERIFY(writeFile(folder.filePath(name), "x"));
    // Things named like a stale temporary that are not files are not ours.
    const QString staleLink = temporaryName(dead, QStringLiteral("jpg"));
    QVERIFY(writeFile(outside.filePath(QStringLiteral("target")), "outside"));
    QVERIFY(QFile::link(outside.filePath(QStringLiteral("target")), folder.filePath(staleLink)));
    const QString staleFolder = temporaryName(dead, QStringLiteral("tmp"));
    QVERIFY(QDir().mkdir(folder.filePath(staleFolder)));

    // The removed list counts exactly the three stale files, and the listing then matches kept
    // plus the link and the folder, sorted like entriesOf.
    QCOMPARE(recoverLeftovers(folder.path()).removed.size(), stale.size());
    QStringList expected = kept + QStringList { staleLink, staleFolder };
    expected.sort();
    QCOMPARE(entriesOf(folder.path()), expected);
    QCOMPARE(readFile(outside.filePath(QStringLiteral("target"))), QByteArray("outside"));
    // Nothing left to remove, and a missing folder is no error.
    QCOMPARE(recoverLeftovers(folder.path()).removed.size(), 0);
    QCOMPARE(recoverLeftovers(folder.filePath(QStringLiteral("missing"))).removed.size(), 0);
}

QTEST_GUILESS_MAIN(TestSaveFolder)
#include "tst_savefolder.moc"
