// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * A size limit for the program's own files in the save folder.
 */

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <map>
#include <utility>

/**
 * Keeps the pictures and recordings this program saved in one folder under a
 * size limit by removing the oldest of them (by modification time).
 *
 * Only files named as the program names them count and are ever removed
 * (isSavedFileName(): "snapshot__<yyyy_MM_dd>__<hh_mm_ss_zzz>[-n].png" and
 * "vid<MMdd>T<hhmmss>[-n].avi"), regular files only, not symlinks or folders.
 * Files being written have temporary names and never match; the files handed
 * to enforce() as busy are kept too.
 *
 * Another program may share the folder and still be handing a file to its
 * own command: a file this quota did not see saved is removed only when it is
 * at least minimumAge() old and no other process holds a lock on it (an
 * EventCommand holds one while its command runs).
 *
 * The folder is read once, at the first enforce(); from then on the quota
 * counts what it is told was saved (add()) and what it removed, so a save
 * costs no rescan of a large folder. Not thread-safe: one thread uses it.
 */
class FolderQuota
{
public:
    static constexpr qint64 bytesPerMb = 1024 * 1024;
    /** Seconds a file saved by someone else is left alone. */
    static constexpr int minimumAge = 60;

    /** A limit of @p limitMb MiB for @p folder; 0 for none. */
    explicit FolderQuota(const QString& folder = QString(), int limitMb = 0);

    bool isEnabled() const { return limitMb > 0; }
    int limitInMb() const { return limitMb; }

    /** Whether @p fileName (a name, not a path) is one this program gives its files. */
    static bool isOwnFileName(const QString& fileName);

    struct Result
    {
        /** Full paths of the files removed, oldest first. */
        QStringList removed;
        /** "<path>: <reason>" for each file that could not be removed. */
        QStringList failures;
        /** Bytes of the program's files left in the folder, as counted. */
        qint64 bytesLeft = 0;
    };

    /** Counts @p path, a file this program has just saved in the folder. */
    void add(const QString& path);

    /**
     * Removes the oldest of the program's files until their total is at most
     * the limit, never one of @p busy (full paths: the file just saved, files
     * a command still works on). Nothing happens without a limit.
     */
    Result enforce(const QStringList& busy = QStringList());

private:
    struct Entry
    {
        qint64 size = 0;
        bool ours = false;
    };
    void scan();
    /** Whether another program may have saved the file so lately that it has not locked it yet. */
    static bool tooYoung(const Entry& entry, const QDateTime& modified);

    QString path;
    int limitMb;
    bool scanned = false;
    qint64 total = 0;
    // Oldest first; names break ties, and they sort by time too.
    std::map<std::pair<QDateTime, QString>, Entry> files;
};
