// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakesavefilesystem.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>

void FakeSaveFileSystem::failCreate(int number)
{
    // Setters take the lock because a writer's thread may read these fields at the same time.
    std::lock_guard<std::mutex> lock(mutex);
    createError = number;
}

void FakeSaveFileSystem::failWritesAfter(qint64 bytes, int number)
{
    std::lock_guard<std::mutex> lock(mutex);
    writeBudget = bytes;
    writeError = number;
}

void FakeSaveFileSystem::failEverything(int number)
{
    std::lock_guard<std::mutex> lock(mutex);
    everythingError = number;
}

void FakeSaveFileSystem::failRename(int number)
{
    std::lock_guard<std::mutex> lock(mutex);
    renameError = number;
}

void FakeSaveFileSystem::setDisk(qint64 bytes, bool readOnly)
{
    std::lock_guard<std::mutex> lock(mutex);
    diskBytes = bytes;
    diskReadOnly = readOnly;
}

void FakeSaveFileSystem::pauseWriteAfter(qint64 bytes, std::function<void()> call)
{
    std::lock_guard<std::mutex> lock(mutex);
    pauseAfter = bytes;
    pause = std::move(call);
}

SaveError FakeSaveFileSystem::everything() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // The error is built under the lock, so callers test it without holding the mutex.
    return everythingError != 0 ? SaveError(everythingError) : SaveError();
}

SaveError FakeSaveFileSystem::createNew(const QString& path, int* descriptor)
{
    // The everything error is checked first, so it wins over createError when both are set.
    if (const SaveError error = everything(); error.failed())
        return error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (createError != 0)
            return SaveError(createError);
    }
    // Only when neither error is set does the real file get created.
    return real.createNew(path, descriptor);
}

SaveError FakeSaveFileSystem::writeAll(int descriptor, const char* data, qint64 size)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    std::function<void()> pauseNow;
    qint64 beforePause = size;
    qint64 allowed = size;
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The pause is one-shot: it is moved out and cleared under the lock, and only a write
        // longer than pauseAfter takes it; shorter writes leave it for later.
        if (pause && pauseAfter < size) {
            beforePause = pauseAfter;
            pauseNow = std::move(pause);
            pause = nullptr;
        }
        // A negative budget means no limit; otherwise the write is cut to what is left and the
        // budget shrinks by that much, so with 100 left a 150-byte write puts 100 and fails, and
        // each later non-empty write puts nothing and fails.
        if (writeBudget >= 0) {
            allowed = qMin(size, writeBudget);
            writeBudget -= allowed;
            if (allowed < size)
                error = writeError;
        }
    }
    // The callback runs after the lock is released, so it may block or call this object's setters
    // without deadlocking. With pauseAfter 40, budget 100 and 150 bytes: 40 are written, the
    // callback runs, 60 more follow, then writeError is returned.
    if (pauseNow) {
        const qint64 first = qMin(beforePause, allowed);
        if (const SaveError failed = real.writeAll(descriptor, data, first); failed.failed())
            return failed;
        pauseNow();
        data += first;
        allowed -= first;
    }
    if (const SaveError failed = real.writeAll(descriptor, data, allowed); failed.failed())
        return failed;
    return error != 0 ? SaveError(error) : SaveError();
}

SaveError FakeSaveFileSystem::sync(int descriptor)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    return real.sync(descriptor);
}

SaveError FakeSaveFileSystem::close(int descriptor)
{
    // The descriptor goes whatever else fails, as with the real close().
    const SaveError closed = real.close(descriptor);
    if (const SaveError error = everything(); error.failed())
        return error;
    return closed;
}

SaveError FakeSaveFileSystem::syncFolder(const QString& folder)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    return real.syncFolder(folder);
}

SaveError FakeSaveFileSystem::renameNoReplace(const QString& from, const QString& to)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    {
        std::lock_guard<std::mutex> lock(mutex);
        // As with createNew(), the everything error has already been checked, so renameError
        // applies only when it is unset.
        if (renameError != 0)
            return SaveError(renameError);
    }
    return real.renameNoReplace(from, to);
}

SaveError FakeSaveFileSystem::link(const QString& from, const QString& to)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    return real.link(from, to);
}

SaveError FakeSaveFileSystem::remove(const QString& path)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    return real.remove(path);
}

SaveError FakeSaveFileSystem::status(const QString& path, FileStatus* status)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    return real.status(path, status);
}

SaveError FakeSaveFileSystem::space(const QString& path, SpaceStatus* space)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    qint64 bytes;
    bool readOnly;
    {
        // The settings are copied out so the folder scan below runs without the lock.
        std::lock_guard<std::mutex> lock(mutex);
        bytes = diskBytes;
        readOnly = diskReadOnly;
    }
    // Without setDisk(), or after a negative size, the real disk answers.
    if (bytes < 0)
        return real.space(path, space);
    // Sums the files directly in the folder, hidden ones too, not subfolders; a 1000-byte disk
    // holding files of 300 and 900 bytes reports 0 available, not a negative count.
    qint64 used = 0;
    const QFileInfoList files = QDir(path).entryInfoList(QDir::Files | QDir::Hidden);
    for (const QFileInfo& file : files)
        used += file.size();
    space->availableBytes = qMax<qint64>(0, bytes - used);
    space->readOnly = readOnly;
    return {};
}

SaveError FakeSaveFileSystem::entries(const QString& folder, QStringList* names)
{
    if (const SaveError error = everything(); error.failed())
        return error;
    return real.entries(folder, names);
}
