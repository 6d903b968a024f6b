#pragma once

/**
 * @file
 * What happens to a file once the session has saved it.
 */

#include "eventcommand.h"
#include "folderquota.h"

#include <QObject>
#include <QString>

struct CaptureConfig;
class WorkThread;

/**
 * Runs the user's event command on each complete picture or recording and
 * then keeps the save folder under its size limit, in the owner's thread (the
 * view's), never in the capture thread. The view owns it, configures it with
 * the run's configuration and shows its notice() and problem() texts.
 */
class SaveFollowUp : public QObject
{
    Q_OBJECT
public:
    explicit SaveFollowUp(QObject* parent = nullptr);

    /** Takes the event command, the folder and its limit from @p config. */
    void configure(const CaptureConfig& config);
    /** Follows every file @p session completes (pictureSaved, recordingStopped). */
    void follow(WorkThread& session);

    /**
     * @p path is complete: its command starts (or queues), told what moved
     * in it (@p motion, see EventCommand::run()), then the oldest of
     * the program's files go until the folder is under its limit, never
     * @p path nor a file a command still works on. An empty path (a recording
     * that saved nothing) is ignored.
     */
    void fileSaved(const QString& path, const MotionSummary& motion = {});

    EventCommand& command() { return eventCommand; }
    /** No command runs or waits. */
    bool isIdle() const { return eventCommand.isIdle(); }

signals:
    /** News for the user, e.g. "Removed /x/vid0305T140709.avi to stay under 500 MB". */
    void notice(const QString& text);
    /** A command failed or was dropped, or a file could not be removed. */
    void problem(const QString& text);
    /** The last command ended and none waits. */
    void idle();

private:
    EventCommand eventCommand;
    FolderQuota folderQuota;
};
