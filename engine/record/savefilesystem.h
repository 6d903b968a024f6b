// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QtGlobal>

/**
 * The outcome of saving, the one failure type of the engine's saving paths
 * (file-system operations, the folder check, the picture writer and the
 * recorder): success, or an errno value with its text, as strerror() gives it
 * ("No space left on device") unless a sentence says more.
 */
class SaveError
{
public:
    /** Success. */
    SaveError() = default;
    /** The error @p number; @p text defaults to strerror(number). */
    explicit SaveError(int number, const QString& text = QString());

    /** The current errno. */
    static SaveError fromErrno();

    bool failed() const { return errorNumber != 0; }
    int number() const { return errorNumber; }
    QString text() const { return message; }

private:
    int errorNumber = 0;
    QString message;
};
Q_DECLARE_METATYPE(SaveError)

/** What lstat() says about a name. */
struct FileStatus
{
    bool isFolder = false;
    bool isRegularFile = false;
    bool isSymlink = false;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    /** Hard links; 0 once the file was removed while still open. */
    quint64 links = 0;
};

/** What statvfs() says about the file system holding a path. */
struct SpaceStatus
{
    /** Bytes an unprivileged process may still write. */
    qint64 availableBytes = 0;
    bool readOnly = false;
};

/**
 * The few file-system operations that saving pictures and recordings needs.
 *
 * Saving goes through this seam so that tests can make any step fail the way a
 * real disk does (full, read-only, folder removed) without needing one. Every
 * operation reports errno and its text; none of them follows a symlink at the
 * name it creates.
 */
class SaveFileSystem
{
public:
    virtual ~SaveFileSystem() = default;

    /** The operating system's file system; stateless and shared by every thread. */
    static SaveFileSystem& real();

    /**
     * Creates @p path as a new empty file open for writing (mode 0666 less the
     * umask, close-on-exec). Fails with EEXIST when any entry has that name, a
     * dangling symlink included: nothing is ever written through a symlink.
     */
    virtual SaveError createNew(const QString& path, int* descriptor) = 0;
    /** Writes all @p size bytes, retrying short writes and interruptions. */
    virtual SaveError writeAll(int descriptor, const char* data, qint64 size) = 0;
    /** fsync(): the file's data and size are on the disk when it returns. */
    virtual SaveError sync(int descriptor) = 0;
    /** close(); on some file systems this is where a delayed write error shows. */
    virtual SaveError close(int descriptor) = 0;
    /** fsync() of a folder, so that a name just created or renamed in it is durable. */
    virtual SaveError syncFolder(const QString& folder) = 0;
    /**
     * Renames @p from to @p to, failing with EEXIST instead of replacing an
     * existing entry. Fails with EINVAL or ENOSYS where the file system or
     * kernel cannot rename without replacing; moveWithoutReplacing() falls back then.
     */
    virtual SaveError renameNoReplace(const QString& from, const QString& to) = 0;
    /** A hard link @p to of @p from; EEXIST when @p to exists. */
    virtual SaveError link(const QString& from, const QString& to) = 0;
    /** unlink(): removes a name, never what a symlink points to. */
    virtual SaveError remove(const QString& path) = 0;
    /** lstat(): a symlink is described, not followed. */
    virtual SaveError status(const QString& path, FileStatus* status) = 0;
    /** statvfs() of the file system holding @p path. */
    virtual SaveError space(const QString& path, SpaceStatus* space) = 0;
    /** The names in @p folder, without "." and "..". */
    virtual SaveError entries(const QString& folder, QStringList* names) = 0;
};

/**
 * Renames @p from to @p to without ever replacing an existing entry. Where the
 * file system cannot rename that way (EINVAL, ENOSYS) it links the new name and
 * then removes the old one, which is just as safe against replacing.
 */
SaveError moveWithoutReplacing(SaveFileSystem& fileSystem, const QString& from, const QString& to);
