// SPDX-License-Identifier: GPL-2.0-or-later
#include "folderquota.h"

#include "savenames.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Keeps a running byte total of the program's saved files in one folder, keyed oldest first by
// modification time and absolute path, and removes files from the oldest end until the total fits
// the limit. The folder is scanned once, lazily, by the first add() or enforce(); after that add()
// counts each new save and enforce() subtracts what it removes. Before removing, enforce() takes a
// non-blocking exclusive flock, so a file another process holds locked is skipped. A limit of zero
// or below becomes 0, which turns the quota off.
FolderQuota::FolderQuota(const QString& folder, int limitMb)
    : path(folder)
    , limitMb(limitMb > 0 ? limitMb : 0)
{ }

bool FolderQuota::isOwnFileName(const QString& fileName)
{
    // Anything else in the folder belongs to someone else.
    return isSavedFileName(fileName);
}

void FolderQuota::scan()
{
    scanned = true;
    // An empty folder path means the current directory.
    QDir dir(path.isEmpty() ? QStringLiteral(".") : path);
    // The globs only narrow the listing; isOwnFileName() has the last word.
    for (const QFileInfo& info :
        dir.entryInfoList({ QStringLiteral("snapshot__*.png"), QStringLiteral("vid*.avi"),
                              QStringLiteral("vid*.mp4") },
            QDir::Files | QDir::NoSymLinks)) {
        if (!isOwnFileName(info.fileName()))
            continue;
        const auto key = std::make_pair(info.lastModified(), info.absoluteFilePath());
        if (files.count(key) == 0) {
            files[key] = Entry { info.size(), false };
            total += info.size();
        }
    }
}

void FolderQuota::add(const QString& file)
{
    if (!isEnabled())
        return;
    if (!scanned)
        scan();
    const QFileInfo info(file);
    // Missing files, folders, symlinks and foreign names are not counted.
    if (!info.isFile() || info.isSymLink() || !isOwnFileName(info.fileName()))
        return;
    const auto key = std::make_pair(info.lastModified(), info.absoluteFilePath());
    // Saved after the scan began, it may have been counted by it already.
    if (files.count(key) != 0) {
        files[key].ours = true;
        return;
    }
    files[key] = Entry { info.size(), true };
    total += info.size();
}

// A file not marked ours and modified 30 s ago is kept; one modified 60 s ago can go. A future
// timestamp gives a negative age and is kept too.
bool FolderQuota::tooYoung(const Entry& entry, const QDateTime& modified)
{
    // Another program may have saved it just now and not yet locked it for
    // its command.
    return !entry.ours && modified.secsTo(QDateTime::currentDateTime()) < minimumAge;
}

FolderQuota::Result FolderQuota::enforce(const QStringList& busy)
{
    Result result;
    if (!isEnabled())
        return result;
    if (!scanned)
        scan();
    // For example, 500 MiB gives 524288000 bytes.
    const qint64 limit = static_cast<qint64>(limitMb) * bytesPerMb;
    QStringList keep;
    for (const QString& file : busy)
        keep << QFileInfo(file).absoluteFilePath();

    // Skipped files stay in the map and are tried again on the next call.
    for (auto entry = files.begin(); entry != files.end() && total > limit;) {
        const QString& file = entry->first.second;
        if (keep.contains(file) || tooYoung(entry->second, entry->first.first)) {
            ++entry;
            continue;
        }
        const QByteArray name = QFile::encodeName(file);
        // O_NOFOLLOW keeps a symlink swapped in from being followed, and O_NONBLOCK keeps a FIFO
        // from blocking the open.
        const int descriptor
            = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0 && errno == ENOENT) {
            // Someone else removed it meanwhile: it counts no more.
            total -= entry->second.size;
            entry = files.erase(entry);
            continue;
        }
        // A command of another program still works on it.
        if (descriptor >= 0 && ::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            ::close(descriptor);
            ++entry;
            continue;
        }
        // If the open failed for a reason other than ENOENT, the file is unlinked without a lock.
        // Otherwise the lock is still held here, so no other process can take it between the check
        // and the unlink.
        const bool removed = ::unlink(name.constData()) == 0;
        // errno is saved before close(), which may change it.
        const int reason = errno;
        if (descriptor >= 0)
            ::close(descriptor);
        // ENOENT means the file is already gone, so it leaves the count without being reported as
        // removed.
        if (removed || reason == ENOENT) {
            if (removed)
                result.removed << file;
            total -= entry->second.size;
            entry = files.erase(entry);
        } else {
            // The entry stays, so the total stays above the limit.
            result.failures << file + QStringLiteral(": ")
                    + QString::fromLocal8Bit(std::strerror(reason));
            ++entry;
        }
    }
    result.bytesLeft = total;
    return result;
}
