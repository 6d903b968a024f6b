// SPDX-License-Identifier: GPL-2.0-or-later
#include "savefilesystem.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// Turns an errno value into the system's text, decoded from the local 8-bit encoding; the
// SaveError constructor calls it only for a nonzero number given without text of its own.
QString errorText(int number)
{
    char buffer[256];
    // The GNU strerror_r returns its own string or fills the buffer.
    return QString::fromLocal8Bit(strerror_r(number, buffer, sizeof buffer));
}

// Each method wraps one or a few POSIX calls, turns names into bytes with QFile::encodeName, and
// takes SaveError::fromErrno() straight after the call that failed, while errno still holds that
// call's value. It keeps no state, so the single instance that real() hands out can serve every
// caller.
class RealSaveFileSystem : public SaveFileSystem
{
public:
    SaveError createNew(const QString& path, int* descriptor) override
    {
        // O_CREAT with O_EXCL fails with EEXIST on any existing entry, a symlink included, so an
        // existing file is never opened or truncated; the 0666 mode is reduced by the umask.
        const int fd = ::open(QFile::encodeName(path).constData(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // On failure *descriptor is left as the caller set it and must not be used.
        if (fd < 0)
            return SaveError::fromErrno();
        *descriptor = fd;
        return {};
    }

    SaveError writeAll(int descriptor, const char* data, qint64 size) override
    {
        while (size > 0) {
            // write() may take fewer bytes than asked, for instance on a nearly full disk or after
            // a signal. The loop moves on by what was taken: with 10 MB asked and 4 MB written,
            // data advances 4 MB and 6 MB remain for the next call.
            const ssize_t written = ::write(descriptor, data, static_cast<size_t>(size));
            if (written < 0) {
                // Interrupted before writing anything, so the same call is simply repeated.
                if (errno == EINTR)
                    continue;
                return SaveError::fromErrno();
            }
            data += written;
            size -= written;
        }
        return {};
    }

    SaveError sync(int descriptor) override
    {
        if (::fsync(descriptor) != 0)
            return SaveError::fromErrno();
        return {};
    }

    SaveError close(int descriptor) override
    {
        // Linux releases the descriptor even when close() reports an error, so
        // retrying after EINTR could close someone else's file.
        if (::close(descriptor) != 0 && errno != EINTR)
            return SaveError::fromErrno();
        return {};
    }

    SaveError syncFolder(const QString& folder) override
    {
        // O_DIRECTORY makes the open fail with ENOTDIR when the name is not a folder; a read-only
        // descriptor is enough for fsync().
        const int fd
            = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return SaveError::fromErrno();
        SaveError error;
        // Some file systems cannot sync a folder (EINVAL); their names are as
        // durable as they get.
        if (::fsync(fd) != 0 && errno != EINVAL)
            error = SaveError::fromErrno();
        ::close(fd);
        // Only the fsync() result is reported; nothing was written through this descriptor, so its
        // close() has nothing to lose.
        return error;
    }

    SaveError renameNoReplace(const QString& from, const QString& to) override
    {
        // RENAME_NOREPLACE makes the kernel test for and rename in one step, so no other process
        // can create @p to between a check and the rename; AT_FDCWD resolves relative names
        // against the working directory.
        if (::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                QFile::encodeName(to).constData(), RENAME_NOREPLACE)
            != 0)
            return SaveError::fromErrno();
        return {};
    }

    SaveError link(const QString& from, const QString& to) override
    {
        // link() fails with EEXIST when @p to exists, so the fallback cannot replace an entry
        // either.
        if (::link(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
            return SaveError::fromErrno();
        return {};
    }

    SaveError remove(const QString& path) override
    {
        if (::unlink(QFile::encodeName(path).constData()) != 0)
            return SaveError::fromErrno();
        return {};
    }

    SaveError status(const QString& path, FileStatus* status) override
    {
        struct stat info;
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
            return SaveError::fromErrno();
        // The three flags come from one st_mode and exclude one another; all stay false for a
        // socket, a device or a pipe.
        status->isFolder = S_ISDIR(info.st_mode);
        status->isRegularFile = S_ISREG(info.st_mode);
        status->isSymlink = S_ISLNK(info.st_mode);
        status->device = info.st_dev;
        status->inode = info.st_ino;
        status->size = info.st_size;
        status->links = info.st_nlink;
        return {};
    }

    SaveError space(const QString& path, SpaceStatus* space) override
    {
        struct statvfs info;
        if (::statvfs(QFile::encodeName(path).constData(), &info) != 0)
            return SaveError::fromErrno();
        // f_bavail counts the blocks left to unprivileged processes, in units of f_frsize; the
        // product is taken in 64 bits, since 1,000,000 blocks of 4096 bytes already make
        // 4,096,000,000 bytes, more than 32 bits hold.
        space->availableBytes = static_cast<qint64>(info.f_bavail) * info.f_frsize;
        space->readOnly = (info.f_flag & ST_RDONLY) != 0;
        return {};
    }

    SaveError entries(const QString& folder, QStringList* names) override
    {
        DIR* dir = ::opendir(QFile::encodeName(folder).constData());
        if (!dir)
            return SaveError::fromErrno();
        names->clear();
        SaveError error;
        for (;;) {
            // readdir() returns null both at the end and on an error; only errno, cleared before
            // each call, tells the two apart.
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (!entry) {
                if (errno != 0)
                    error = SaveError::fromErrno();
                break;
            }
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            // Names come in the folder's own order, unsorted; when a later readdir() fails, the
            // names read so far stay in the list.
            names->append(QFile::decodeName(entry->d_name));
        }
        ::closedir(dir);
        return error;
    }
};

} // namespace

// SaveError(0) is success with an empty text.
SaveError::SaveError(int number, const QString& text)
    : errorNumber(number)
    , message(text.isEmpty() && number != 0 ? errorText(number) : text)
{ }

// Must be called before anything else can change errno.
SaveError SaveError::fromErrno()
{
    return SaveError(errno);
}

SaveFileSystem& SaveFileSystem::real()
{
    // A function-local static: built on the first call, with C++11 making that construction
    // thread-safe.
    static RealSaveFileSystem fileSystem;
    return fileSystem;
}

SaveError moveWithoutReplacing(SaveFileSystem& fileSystem, const QString& from, const QString& to)
{
    const SaveError renamed = fileSystem.renameNoReplace(from, to);
    // Only EINVAL and ENOSYS, meaning this kind of rename is unsupported here, lead to the
    // fallback; success, EEXIST and every other error are final.
    if (renamed.number() != EINVAL && renamed.number() != ENOSYS)
        return renamed;
    // When the link fails as well (EEXIST, or a file system without hard links), @p from is
    // untouched.
    if (const SaveError linked = fileSystem.link(from, to); linked.failed())
        return linked;
    // The new name is complete; a left-over old name is only clutter that
    // the next start clears once this process is gone.
    fileSystem.remove(from);
    // Success even when removing the old name failed, since the file is already reachable under @p
    // to.
    return {};
}
