// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * What happens to a file once the session has saved it.
 */

#include "eventcommand.h"
#include "folderquota.h"

#include <QObject>
#include <QString>
#include <QThread>

struct CaptureConfig;
class WorkThread;

/**
 * Runs the user's event command on each complete picture or recording, in the
 * owner's thread (the view's), and then keeps the save folder under its size
 * limit on a thread of its own: neither ever holds up the capture thread or
 * the view. The view owns it, configures it with the run's configuration and
 * shows its notice() and problem() texts.
 */
class SaveFollowUp : public QObject
{
    Q_OBJECT
public:
    explicit SaveFollowUp(QObject* parent = nullptr);
    /** Waits for the folder limit's work under way. */
    ~SaveFollowUp() override;

    /** Takes the event command, the folder and its limit from @p config. */
    void configure(const CaptureConfig& config);
    /**
     * Follows every file @p session completes (pictureSaved, recordingStopped,
     * recordingRecovered).
     */
    void follow(WorkThread& session);

    /**
     * @p path is complete: its command starts (or queues), told what moved
     * in it (@p motion, see EventCommand::run()), then the oldest of
     * the program's files go until the folder is under its limit, never
     * @p path nor a file a command still works on; once the last command has
     * ended the limit is kept again, so the folder ends under it. An empty
     * path (a recording that saved nothing) is ignored.
     */
    void fileSaved(const QString& path, const MotionSummary& motion = {});

    EventCommand& command() { return eventCommand; }
    /** No command runs or waits, and the folder limit has done its work. */
    bool isIdle() const { return eventCommand.isIdle() && quotaRequests == 0; }

signals:
    /** News for the user, e.g. "Removed /x/vid0305T140709.avi to stay under 500 MB". */
    void notice(const QString& text);
    /** A command failed or was dropped, or a file could not be removed. */
    void problem(const QString& text);
    /** The last command ended, none waits, and the folder limit is kept. */
    void idle();

private:
    void keepUnderLimit(const QString& saved, const QStringList& busy);
    void limitKept(const FolderQuota::Result& result);
    void commandsIdle();

    EventCommand eventCommand;
    int limitMb = 0;
    int quotaRequests = 0;
    // Lives in quotaThread, and so does the quota it owns.
    QObject* quotaWorker = nullptr;
    FolderQuota* folderQuota = nullptr;
    QThread quotaThread;
};
