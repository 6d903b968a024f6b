#pragma once

/**
 * @file
 * A size limit for the program's own files in the save folder.
 */

#include <QString>
#include <QStringList>

/**
 * Keeps the pictures and recordings this program saved in one folder under a
 * size limit by removing the oldest of them (by modification time).
 *
 * Only files named as the program names them count and are ever removed:
 * "snapshot__<yyyy_MM_dd>__<hh_mm_ss_zzz>[-n].png" and
 * "vid<MMdd>T<hhmmss>[-n].avi", regular files only, not symlinks or folders.
 * Files being written have hidden temporary names and never match; the files
 * handed to enforce() as busy are kept too.
 */
class FolderQuota
{
public:
    static constexpr qint64 bytesPerMb = 1024 * 1024;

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
        /** Bytes of the program's files left in the folder. */
        qint64 bytesLeft = 0;
    };

    /**
     * Removes the oldest of the program's files until their total is at most
     * the limit, never one of @p busy (full paths: the file just saved, files
     * a command still works on). Nothing happens without a limit.
     */
    Result enforce(const QStringList& busy = QStringList()) const;

private:
    QString path;
    int limitMb;
};
