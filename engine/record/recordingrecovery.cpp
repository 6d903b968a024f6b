// SPDX-License-Identifier: GPL-2.0-or-later
#include "recordingrecovery.h"

#include "savefolder.h"
#include "videosink.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

/**
 * Holds an exclusive advisory lock on a temporary, so that two programs
 * starting at once do not both recover it.
 */
class TemporaryLock
{
public:
    // O_NOFOLLOW makes the open fail on a symlink; O_NONBLOCK keeps a FIFO under that name from
    // blocking the open; read access is enough for flock().
    explicit TemporaryLock(const QString& path)
    {
        descriptor = ::open(
            QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (descriptor < 0)
            return;
        // The lock counts as held only if flock() succeeds at once and the opened file is still a
        // linked regular file with the same device and inode as the name now has.
        struct stat opened = {};
        struct stat named = {};
        // Whoever held it before may have recovered and removed it meanwhile.
        held = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0 && ::fstat(descriptor, &opened) == 0
            && S_ISREG(opened.st_mode) && opened.st_nlink > 0
            && ::lstat(QFile::encodeName(path).constData(), &named) == 0
            && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
    }
    // Closing the descriptor also lets go of the flock().
    ~TemporaryLock()
    {
        if (descriptor >= 0)
            ::close(descriptor);
    }
    TemporaryLock(const TemporaryLock&) = delete;
    TemporaryLock& operator=(const TemporaryLock&) = delete;

    bool isHeld() const { return held; }

private:
    int descriptor = -1;
    bool held = false;
};

// The copy is written under a temporary of its own kind: should this process
// be killed while copying, the next start removes the copy and recovers the
// original again.
const QString copySuffix = QStringLiteral("copy");

// Rewrites the temporary into a copy, syncs it, renames the copy to a free name and only then
// removes the original; each outcome lands in leftovers as recovered, removed or kept with its
// error.
void recoverRecording(const QString& path, const TemporaryName& name, const QString& folder,
    SaveFileSystem& fileSystem, const std::function<bool()>& stop, Leftovers* leftovers)
{
    // An unusable base name falls back to the file's last change: modified on 5 March at 14:07:09
    // gives "vid0305T140709".
    const QString baseName = checkBaseName(name.baseName).failed() ? QStringLiteral("vid")
            + QFileInfo(path).lastModified().toString(QStringLiteral("MMdd'T'hhmmss"))
                                                                   : name.baseName;
    QString copy;
    int descriptor = -1;
    if (const SaveError error
        = createTemporary(fileSystem, folder, baseName, copySuffix, &copy, &descriptor);
        error.failed()) {
        leftovers->kept.append({ path, error });
        return;
    }
    const RewrittenRecording rewritten = rewriteRecording(path, copy, name.suffix, stop);
    SaveError error;
    // Only a copy that will be kept is synced.
    if (rewritten.error.isEmpty() && rewritten.decodes)
        error = fileSystem.sync(descriptor);
    fileSystem.close(descriptor);
    // The rewrite succeeded but nothing decodes: both files go, and the original counts as removed
    // only if its removal succeeded.
    if (!rewritten.decodes && rewritten.error.isEmpty()) {
        fileSystem.remove(copy);
        if (!fileSystem.remove(path).failed())
            leftovers->removed << path;
        return;
    }
    // A failed sync takes precedence over the rewrite's own message, which is otherwise reported
    // as EIO.
    if (!rewritten.error.isEmpty() && !error.failed())
        error = SaveError(EIO, rewritten.error);
    QString finalPath;
    if (!error.failed())
        error = moveToFreeName(fileSystem, copy, folder, baseName, name.suffix, &finalPath);
    if (error.failed()) {
        fileSystem.remove(copy);
        // When stop() has asked to stop, the failure is not reported; the original stays for a
        // later start.
        if (!(stop && stop()))
            leftovers->kept.append({ path, error });
        return;
    }
    // The folder is synced before the original goes, so that after a power cut at least one of the
    // two is there.
    fileSystem.syncFolder(folder.isEmpty() ? QStringLiteral(".") : folder);
    fileSystem.remove(path);
    leftovers->recovered << finalPath;
}

} // namespace

// Recovers each leftover temporary in the folder whose writer no longer runs; a folder that cannot
// be listed gives empty leftovers.
Leftovers recoverLeftovers(
    const QString& folder, SaveFileSystem& fileSystem, const std::function<bool()>& stop)
{
    Leftovers leftovers;
    QStringList names;
    if (fileSystem.entries(folder.isEmpty() ? QStringLiteral(".") : folder, &names).failed())
        return leftovers;
    for (const QString& fileName : qAsConst(names)) {
        // Stop is checked before each entry; whatever was done so far stays in the result.
        if (stop && stop())
            break;
        const std::optional<TemporaryName> name = parseTemporaryName(fileName);
        if (!name || writerStillRuns(name->owner))
            continue;
        // Only a file can be ours; a symlink or folder of that name is someone else's.
        const QString path = pathInFolder(folder, fileName);
        FileStatus status;
        if (fileSystem.status(path, &status).failed() || !status.isRegularFile)
            continue;
        // The lock stays held until the end of this pass of the loop, over the whole recovery or
        // removal.
        const TemporaryLock lock(path);
        if (!lock.isHeld())
            continue;
        // Temporaries whose suffix is not a recording's are removed rather than recovered.
        if (isRecordingSuffix(name->suffix)) {
            recoverRecording(path, *name, folder, fileSystem, stop, &leftovers);
        } else if (!fileSystem.remove(path).failed()) {
            leftovers.removed << path;
        }
    }
    return leftovers;
}
