#include "savefollowup.h"

#include "captureconfig.h"
#include "workthread.h"

#include <QFileInfo>

SaveFollowUp::SaveFollowUp(QObject* parent)
    : QObject(parent)
{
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
    connect(&eventCommand, &EventCommand::idle, this, &SaveFollowUp::idle);
}

void SaveFollowUp::configure(const CaptureConfig& config)
{
    eventCommand.setCommand(config.onEventCommand);
    folderQuota = FolderQuota(config.savePath, config.maxFolderMb);
}

void SaveFollowUp::follow(WorkThread& session)
{
    connect(&session, &WorkThread::pictureSaved, this, &SaveFollowUp::fileSaved);
    connect(&session, &WorkThread::recordingStopped, this,
        [this](const QString& path) { fileSaved(path); });
}

void SaveFollowUp::fileSaved(const QString& path, const MotionSummary& motion)
{
    if (path.isEmpty())
        return;
    // The command may run elsewhere than in the session's working directory.
    const QString file = QFileInfo(path).absoluteFilePath();
    eventCommand.run(file, motion);
    if (!folderQuota.isEnabled())
        return;
    const FolderQuota::Result result = folderQuota.enforce(eventCommand.busyPaths() << file);
    for (const QString& removed : result.removed)
        emit notice(tr("Removed %1 to stay under %2 MB").arg(removed).arg(folderQuota.limitInMb()));
    for (const QString& failure : result.failures)
        emit problem(tr("Could not remove %1").arg(failure));
}
