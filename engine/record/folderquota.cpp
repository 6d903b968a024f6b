#include "folderquota.h"

#include "savenames.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

FolderQuota::FolderQuota(const QString& folder, int limitMb)
    : path(folder)
    , limitMb(limitMb > 0 ? limitMb : 0)
{ }

bool FolderQuota::isOwnFileName(const QString& fileName)
{
    // Anything else in the folder belongs to someone else.
    return isSavedFileName(fileName);
}

FolderQuota::Result FolderQuota::enforce(const QStringList& busy) const
{
    Result result;
    if (!isEnabled())
        return result;

    QDir dir(path.isEmpty() ? QStringLiteral(".") : path);
    QFileInfoList files;
    for (const QFileInfo& info :
        dir.entryInfoList({ QStringLiteral("snapshot__*.png"), QStringLiteral("vid*.avi") },
            QDir::Files | QDir::NoSymLinks)) {
        if (isOwnFileName(info.fileName())) {
            files << info;
            result.bytesLeft += info.size();
        }
    }
    const qint64 limit = static_cast<qint64>(limitMb) * bytesPerMb;
    if (result.bytesLeft <= limit)
        return result;

    // Oldest first; names break ties, and they sort by time too.
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime timeA = a.lastModified();
        const QDateTime timeB = b.lastModified();
        return timeA != timeB ? timeA < timeB : a.fileName() < b.fileName();
    });
    QStringList keep;
    for (const QString& file : busy)
        keep << QFileInfo(file).absoluteFilePath();

    for (const QFileInfo& info : qAsConst(files)) {
        if (result.bytesLeft <= limit)
            break;
        const QString file = info.absoluteFilePath();
        if (keep.contains(file))
            continue;
        QFile victim(file);
        if (victim.remove()) {
            result.removed << file;
            result.bytesLeft -= info.size();
        } else if (!QFileInfo::exists(file)) {
            // Someone else removed it meanwhile: it counts no more.
            result.bytesLeft -= info.size();
        } else {
            result.failures << file + QStringLiteral(": ") + victim.errorString();
        }
    }
    return result;
}
