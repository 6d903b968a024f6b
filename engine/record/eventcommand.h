// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The user's command run on each saved file, such as a notification or a
 * copy to another machine.
 */

#include "motionsummary.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <utility>

class QProcess;

/**
 * Runs one command per saved file, with the file's full path as its last
 * argument, in the thread that owns it (the view's), never waiting for it.
 *
 * The command is split into words as a shell would quote it (QProcess's rules:
 * double quotes group, no variables, globs or pipes) and run without a shell.
 * At most maxRunning() run at once; more wait in a queue of maxQueued(), and
 * a file that finds the queue full is dropped and counted. Standard input and
 * output are the null device; the last line of standard error is kept for the
 * report when the command fails.
 *
 * Each command runs in a process group of its own, with the default signal
 * dispositions and the environment kept by keepEnvironment(). A command that
 * runs longer than its time limit is ended, and so is everything it started
 * (the whole group), as are the commands still running when the EventCommand
 * is destroyed.
 */
class EventCommand : public QObject
{
    Q_OBJECT
public:
    static constexpr int maxRunning = 4;
    static constexpr int maxQueued = 64;
    static constexpr int defaultTimeoutSeconds = 60;

    explicit EventCommand(QObject* parent = nullptr);
    /** Ends the commands still running and forgets the queued ones. */
    ~EventCommand() override;

    /** The command to run from now on; empty runs nothing. */
    void setCommand(const QString& command);
    bool isEnabled() const { return !words.isEmpty(); }
    /** Seconds a command may run, from the next one started on (at least 1). */
    void setTimeout(int seconds) { timeoutSeconds = qMax(1, seconds); }
    int timeout() const { return timeoutSeconds; }

    /**
     * Keeps the process's environment as it is now for every command started
     * from then on; the program calls it first thing, before it changes its
     * own environment for itself (Qt's platform, the libraries' log levels).
     * Until then commands get the environment of the moment.
     */
    static void keepEnvironment();

    /**
     * Whether @p command can be run: it has a program, and that program is
     * an executable file (a name without '/' is looked up in PATH). False with
     * a sentence naming the command in @p error otherwise.
     */
    static bool check(const QString& command, QString* error);

    /**
     * Runs the command for @p path now, or queues it; nothing when no command
     * is set. A picture saved on motion tells the command what moved in it
     * (@p motion) in the environment: ZAV_MOTION_PERCENT, the changed share
     * of the picture in percent ("7.4"), and ZAV_MOTION_BOX, the box around
     * the change as left,top width x height in pixels ("312,140 120x260").
     * Neither is set for a file without motion.
     */
    void run(const QString& path, const MotionSummary& motion = {});

    int running() const;
    int queued() const { return static_cast<int>(waiting.size()); }
    /** Files whose command is queued or running. */
    QStringList busyPaths() const;
    /** Commands that ended with status 0, that failed, and files dropped, since construction. */
    int succeeded() const { return succeededCount; }
    int failed() const { return failedCount; }
    int dropped() const { return droppedCount; }
    /** Nothing runs and nothing is queued. */
    bool isIdle() const { return running() == 0 && waiting.empty(); }

signals:
    /** The command for @p path exited with status 0. */
    void finished(const QString& path);
    /**
     * The command for @p path could not start, was killed, ran out of time
     * ("it ran longer than 60 s and was stopped"), or exited with another
     * status; @p reason says which, with the last line of its
     * standard error when it wrote one, e.g. "exit status 2: scp: lost connection".
     */
    void commandFailed(const QString& path, const QString& reason);
    /** The queue was full: the command is not run for @p path. @p total counts every drop. */
    void commandDropped(const QString& path, int total);
    /** The last running command ended and none is queued. */
    void idle();

private:
    void start(const QString& path, const MotionSummary& motion);
    void ended(QProcess* process, const QString& failure);
    void startWaiting();

    QStringList words;
    std::deque<std::pair<QString, MotionSummary>> waiting;
    int succeededCount = 0;
    int failedCount = 0;
    int droppedCount = 0;
    int timeoutSeconds = defaultTimeoutSeconds;
};
