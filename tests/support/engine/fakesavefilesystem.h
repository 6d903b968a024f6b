// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "savefilesystem.h"

#include <functional>
#include <mutex>

/**
 * The real file system with failures on request: a disk that fills after so
 * many bytes or reports little free space, a folder that refuses new files or
 * has gone, a kernel without rename-without-replace. Files really are written,
 * so tests can look at the folder afterwards. Safe to use from a writer's thread.
 */
class FakeSaveFileSystem : public SaveFileSystem
{
public:
    /** createNew() fails with @p number (EROFS, EACCES, ...); 0 lets it succeed. */
    void failCreate(int number);
    /** writeAll() writes @p bytes more in total, then fails with @p number. */
    void failWritesAfter(qint64 bytes, int number = ENOSPC);
    /** Every operation fails with @p number, as when the folder is gone (ENOENT); 0 ends it. */
    void failEverything(int number);
    /** renameNoReplace() fails with @p number (EINVAL, ENOSYS: the file system cannot). */
    void failRename(int number);
    /**
     * space() reports a disk of @p bytes holding only the files of the folder
     * asked about, and @p readOnly; a negative size reports the real disk.
     */
    void setDisk(qint64 bytes, bool readOnly = false);
    /**
     * The next writeAll() of more than @p bytes writes that many, calls @p pause
     * and then writes the rest. @p pause may block to hold a writer mid-file.
     */
    void pauseWriteAfter(qint64 bytes, std::function<void()> pause);

    SaveError createNew(const QString& path, int* descriptor) override;
    SaveError writeAll(int descriptor, const char* data, qint64 size) override;
    SaveError sync(int descriptor) override;
    SaveError close(int descriptor) override;
    SaveError syncFolder(const QString& folder) override;
    SaveError renameNoReplace(const QString& from, const QString& to) override;
    SaveError link(const QString& from, const QString& to) override;
    SaveError remove(const QString& path) override;
    SaveError status(const QString& path, FileStatus* status) override;
    SaveError space(const QString& path, SpaceStatus* space) override;
    SaveError entries(const QString& folder, QStringList* names) override;

private:
    /** The error every operation fails with, if any. */
    SaveError everything() const;

    SaveFileSystem& real = SaveFileSystem::real();
    mutable std::mutex mutex;
    int createError = 0;
    qint64 writeBudget = -1;
    int writeError = 0;
    int everythingError = 0;
    int renameError = 0;
    qint64 diskBytes = -1;
    bool diskReadOnly = false;
    qint64 pauseAfter = -1;
    std::function<void()> pause;
};
