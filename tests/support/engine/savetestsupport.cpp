// SPDX-License-Identifier: GPL-2.0-or-later
#include "savetestsupport.h"

#include "savefolder.h"
#include "videorecorder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>
#include <opencv2/core.hpp>
#include <sys/wait.h>
#include <unistd.h>

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // NewOnly makes the open fail when anything already exists at path, so an occupant is never
    // overwritten; a short write also returns false.
    return file.open(QIODevice::NewOnly) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable file yields a marker rather than empty bytes, so it never equals expected
    // content.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entriesOf(const QString& folder)
{
    // Hidden and system entries are included and names sorted, so lists compare stably.
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QStringList temporariesIn(const QString& folder)
{
    QStringList temporaries;
    for (const QString& name : entriesOf(folder)) {
        if (parseTemporaryName(name))
            temporaries << name;
    }
    return temporaries;
}

bool occupy(Occupant occupant, const QString& path, const QString& outside)
{
    switch (occupant) {
    case Occupant::None:
        return true;
    case Occupant::File:
        return writeFile(path, "earlier");
    case Occupant::DanglingSymlink:
        // The link points to a name in outside that is never created.
        return QFile::link(outside + QStringLiteral("/missing"), path);
    case Occupant::SymlinkToOutsideFile:
        return writeFile(outside + QStringLiteral("/target"), "outside")
            && QFile::link(outside + QStringLiteral("/target"), path);
    case Occupant::Folder:
        return QDir().mkdir(path);
    }
    return false;
}

void verifyUntouched(Occupant occupant, const QString& path, const QString& outside)
{
    // QCOMPARE and QVERIFY return from this function on failure, so later checks are skipped.
    const QFileInfo info(path);
    switch (occupant) {
    case Occupant::None:
        return;
    case Occupant::File:
        QCOMPARE(readFile(path), QByteArray("earlier"));
        return;
    case Occupant::DanglingSymlink:
        QVERIFY(info.isSymLink());
        // The missing target must still not exist, so nothing was written through the link.
        QVERIFY(!QFileInfo::exists(outside + QStringLiteral("/missing")));
        return;
    case Occupant::SymlinkToOutsideFile:
        QVERIFY(info.isSymLink());
        QCOMPARE(readFile(outside + QStringLiteral("/target")), QByteArray("outside"));
        return;
    case Occupant::Folder:
        QVERIFY(info.isDir() && !info.isSymLink());
        // The folder must be empty: nothing was saved inside it.
        QVERIFY(entriesOf(path).isEmpty());
        return;
    }
}

qint64 deadProcessId()
{
    // The child exits at once and waitpid() reaps it, so the returned ID names a process that has
    // already ended.
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return child;
}

bool writeWholeRecording(const QString& path, int frames)
{
    VideoRecorder recorder;
    const QString folder = QFileInfo(path).path();
    if (recorder.open(folder, QStringLiteral("whole"), cv::Size(160, 120), 10.0).failed())
        return false;
    for (int i = 0; i < frames; ++i)
        recorder.write(cv::Mat(120, 160, CV_8UC3, cv::Scalar(i * 20 % 256, 80, 160)));
    const QString written = recorder.close();
    // close() gives the written file's path, empty on failure; the file is then renamed to path.
    return !written.isEmpty() && QFile::rename(written, path);
}
