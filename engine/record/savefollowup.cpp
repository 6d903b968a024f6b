// SPDX-License-Identifier: GPL-2.0-or-later
#include "savefollowup.h"

#include "captureconfig.h"
#include "workthread.h"

#include <QFileInfo>
#include <memory>

SaveFollowUp::SaveFollowUp(QObject* parent)
    : QObject(parent)
{
    // Failed and dropped commands become problem() texts for the view, and the command's idle()
    // leads to commandsIdle(), which runs the folder limit once more.
    connect(&eventCommand, &EventCommand::commandFailed, this,
        [this](const QString& path, const QString& reason) {
            emit problem(tr("The event command failed for %1: %2").arg(path, reason));
        });
    connect(
        &eventCommand, &EventCommand::commandDropped, this, [this](const QString& path, int total) {
            emit problem(tr("Too many event commands waiting: not run for %1 (%2 dropped so far)")
                             .arg(path)
                             .arg(total));
        });
    connect(&eventCommand, &EventCommand::idle, this, &SaveFollowUp::commandsIdle);
    // Made without a parent so that it can move to quotaThread; finished() then deletes it inside
    // that thread once its event loop has ended.
    quotaWorker = new QObject;
    quotaWorker->moveToThread(&quotaThread);
    connect(&quotaThread, &QThread::finished, quotaWorker, &QObject::deleteLater);
    quotaThread.start();
}

SaveFollowUp::~SaveFollowUp()
{
    // wait() returns only once the thread has ended, so no quota work is still running when
    // folderQuota is deleted below.
    quotaThread.quit();
    quotaThread.wait();
    delete folderQuota;
}

void SaveFollowUp::configure(const CaptureConfig& config)
{
    eventCommand.setCommand(config.onEventCommand);
    eventCommand.setTimeout(config.onEventTimeout);
    limitMb = config.maxFolderMb;
    // A new quota reads the folder again, at its first work, in its thread.
    auto* fresh = limitMb > 0 ? new FolderQuota(config.savePath, limitMb) : nullptr;
    // Each queued job holds its own copy of the quota pointer. Deleting the old quota in the quota
    // thread queues that deletion behind every job already given it, so no job uses a deleted
    // quota.
    QMetaObject::invokeMethod(quotaWorker, [old = folderQuota] { delete old; });
    folderQuota = fresh;
}

void SaveFollowUp::follow(WorkThread& session)
{
    connect(&session, &WorkThread::pictureSaved, this, &SaveFollowUp::fileSaved);
    // The recording signals carry only a path, so these files are followed with an empty
    // MotionSummary.
    connect(&session, &WorkThread::recordingStopped, this,
        [this](const QString& path) { fileSaved(path); });
    // A recording made whole at the start is as complete as any other.
    connect(&session, &WorkThread::recordingRecovered, this,
        [this](const QString& path) { fileSaved(path); });
}

void SaveFollowUp::fileSaved(const QString& path, const MotionSummary& motion)
{
    if (path.isEmpty())
        return;
    // The command may run elsewhere than in the session's working directory.
    const QString file = QFileInfo(path).absoluteFilePath();
    eventCommand.run(file, motion);
    if (folderQuota)
        keepUnderLimit(file, eventCommand.busyPaths() << file);
}

void SaveFollowUp::keepUnderLimit(const QString& saved, const QStringList& busy)
{
    // Counted in the owner's thread and counted down in limitKept(), which the job queues back to
    // this object's thread; isIdle() stays false until each request has come back.
    ++quotaRequests;
    QMetaObject::invokeMethod(quotaWorker, [this, quota = folderQuota, saved, busy] {
        if (!saved.isEmpty())
            quota->add(saved);
        const FolderQuota::Result result = quota->enforce(busy);
        QMetaObject::invokeMethod(this, [this, result] { limitKept(result); });
    });
}

void SaveFollowUp::limitKept(const FolderQuota::Result& result)
{
    --quotaRequests;
    for (const QString& removed : result.removed)
        emit notice(tr("Removed %1 to stay under %2 MB").arg(removed).arg(limitMb));
    for (const QString& failure : result.failures)
        emit problem(tr("Could not remove %1").arg(failure));
    if (isIdle())
        emit idle();
}

// Once no command is left, files kept for the commands may be removed, so the limit is kept again
// with nothing reserved. Without a limit, idle() follows at once if nothing else is pending.
void SaveFollowUp::commandsIdle()
{
    // The files the commands worked on were kept; they may go now.
    if (folderQuota)
        keepUnderLimit(QString(), QStringList());
    else if (isIdle())
        emit idle();
}
