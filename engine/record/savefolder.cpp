// SPDX-License-Identifier: GPL-2.0-or-later
#include "savefolder.h"

#include <QDir>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace {

// Enough for a burst of pictures within one millisecond or recordings within
// one second; beyond it the folder is full of look-alikes and we stop looking.
constexpr int maxNameCounter = 9999;
// Random names collide only when something else creates look-alikes.
constexpr int maxTemporaryAttempts = 16;

// The groups keep the base name (empty for a hidden temporary), the writer's pid, which cannot
// start with 0, and the suffix; the 16 hex digits are matched but not kept. Because the first
// group is greedy, a base name that itself contains ".zav-" is kept whole.
const QRegularExpression& temporaryPattern()
{
    // Linux process ids have at most 7 digits (pid_max is at most 2^22).
    static const QRegularExpression pattern(
        QStringLiteral("^(.*)\\.zav-([1-9][0-9]{0,6})-[0-9a-f]{16}\\.part\\.([a-z0-9]+)$"));
    return pattern;
}

} // namespace

// Signal 0 sends nothing and only checks the pid: kill() succeeds, or fails with EPERM, for a
// process that exists. Owners parsed from a name are at least 1, so kill() never gets the
// process-group meanings of 0 or negative pids.
bool writerStillRuns(qint64 pid)
{
    if (pid == static_cast<qint64>(::getpid()))
        return true;
    // EPERM: it exists but belongs to someone else.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// For example ("/v", "a.avi") and ("/v/", "a.avi") both give "/v/a.avi", and ("", "a.avi") gives
// "a.avi".
QString pathInFolder(const QString& folder, const QString& name)
{
    if (folder.isEmpty())
        return name;
    if (folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

SaveError createTemporary(SaveFileSystem& fileSystem, const QString& folder,
    const QString& baseName, const QString& suffix, QString* path, int* descriptor)
{
    SaveError error;
    // Each attempt draws a fresh 64-bit random number, printed as 16 zero-padded lowercase hex
    // digits so that the name matches temporaryPattern(). Only EEXIST leads to another try; after
    // 16 taken names, the last EEXIST is returned.
    for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
        const QString name = baseName + QStringLiteral(".zav-") + QString::number(::getpid())
            + QLatin1Char('-')
            + QStringLiteral("%1").arg(
                QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'))
            + QStringLiteral(".part.") + suffix;
        const QString candidate = pathInFolder(folder, name);
        error = fileSystem.createNew(candidate, descriptor);
        if (!error.failed()) {
            *path = candidate;
            return {};
        }
        if (error.number() != EEXIST)
            return error;
    }
    return error;
}

// For example "vid.zav-4321-" followed by 16 hex digits and ".part.avi" gives base "vid", owner
// 4321 and suffix "avi"; uppercase hex digits or a pid starting with 0 do not match.
std::optional<TemporaryName> parseTemporaryName(const QString& fileName)
{
    const QRegularExpressionMatch match = temporaryPattern().match(fileName);
    if (!match.hasMatch())
        return std::nullopt;
    TemporaryName name;
    name.baseName = match.captured(1);
    name.owner = match.captured(2).toLongLong();
    name.suffix = match.captured(3);
    return name;
}

qint64 temporaryOwner(const QString& fileName)
{
    const std::optional<TemporaryName> name = parseTemporaryName(fileName);
    // 0 can stand for "not a temporary" because the pattern never yields a pid of 0.
    return name ? name->owner : 0;
}

SaveError checkBaseName(const QString& baseName)
{
    // "." and ".." would name the folder itself or its parent, a '/' would reach another folder,
    // and a NUL would cut the name short at the system call.
    if (baseName.isEmpty() || baseName == QLatin1String(".") || baseName == QLatin1String("..")
        || baseName.contains(QLatin1Char('/')) || baseName.contains(QChar(0)))
        return SaveError(EINVAL, QStringLiteral("Not a valid file name: \"%1\"").arg(baseName));
    return {};
}

SaveError moveToFreeName(SaveFileSystem& fileSystem, const QString& temporaryPath,
    const QString& folder, const QString& baseName, const QString& suffix, QString* finalPath)
{
    SaveError error;
    // Counter 0 is the plain name, and 1 to 9999 add "-n": with "vid.avi" and "vid-1.avi" taken,
    // the file becomes "vid-2.avi". Only EEXIST moves on to the next name.
    for (int counter = 0; counter <= maxNameCounter; ++counter) {
        const QString name = counter == 0
            ? baseName + QLatin1Char('.') + suffix
            : baseName + QLatin1Char('-') + QString::number(counter) + QLatin1Char('.') + suffix;
        const QString candidate = pathInFolder(folder, name);
        error = moveWithoutReplacing(fileSystem, temporaryPath, candidate);
        if (!error.failed()) {
            *finalPath = candidate;
            return {};
        }
        if (error.number() != EEXIST)
            return error;
    }
    // Every counted name is taken, by look-alikes or by a folder that has
    // held this name for years: a complete file still gets a name of its own.
    for (int attempt = 0; attempt < maxTemporaryAttempts; ++attempt) {
        // 100000000000 plus a remainder below 900000000000 lies between 100000000000 and
        // 999999999999, so the number always has 12 digits and can never look like a counter from
        // 1 to 9999.
        const quint64 unique
            = 100000000000ULL + QRandomGenerator::global()->generate64() % 900000000000ULL;
        const QString candidate = pathInFolder(folder,
            baseName + QLatin1Char('-') + QString::number(unique) + QLatin1Char('.') + suffix);
        error = moveWithoutReplacing(fileSystem, temporaryPath, candidate);
        if (!error.failed()) {
            *finalPath = candidate;
            return {};
        }
        if (error.number() != EEXIST)
            return error;
    }
    // After 16 taken random names, the last EEXIST is returned and the file stays under @p
    // temporaryPath.
    return error;
}

SaveError checkSaveFolder(const QString& path, SaveFileSystem& fileSystem)
{
    FileStatus status;
    // "/." makes lstat() resolve a symlinked folder and refuse anything else.
    const SaveError found = fileSystem.status(pathInFolder(path, QStringLiteral(".")), &status);
    if (found.failed() || !status.isFolder) {
        // A name that lstat() describes but that is not a folder is reported as ENOTDIR, just like
        // a failed lookup that returned ENOTDIR.
        const int number = found.failed() ? found.number() : ENOTDIR;
        if (number == ENOTDIR)
            return SaveError(number, QStringLiteral("Not a folder"));
        if (number == ENOENT)
            return SaveError(number, QStringLiteral("The folder does not exist"));
        return SaveError(
            number, QStringLiteral("The folder is not writable: ") + SaveError(number).text());
    }
    QString probe;
    int descriptor = -1;
    // With an empty base, the probe gets a hidden name that matches the temporary pattern with
    // this process's pid. Creating a real file answers what permission bits cannot, such as
    // read-only mounts or a process running as root.
    SaveError error = createTemporary(
        fileSystem, path, QString(), QStringLiteral("probe"), &probe, &descriptor);
    if (!error.failed()) {
        // The probe's close() result is ignored because the empty file is removed next; a failed
        // removal counts as a folder that is not writable.
        fileSystem.close(descriptor);
        error = fileSystem.remove(probe);
    }
    if (error.failed())
        return SaveError(
            error.number(), QStringLiteral("The folder is not writable: ") + error.text());
    return {};
}

void makeMissingFolder(const QString& path)
{
    // mkpath() also makes every missing parent folder; its result is not checked here.
    if (!QDir(path).exists())
        QDir().mkpath(path);
}
