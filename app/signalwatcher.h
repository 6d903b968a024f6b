// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QObject>

class QSocketNotifier;

/**
 * Turns SIGINT, SIGTERM and SIGHUP into a clean end of the program, so the
 * window is destroyed normally: the worker stops and an open recording is
 * finished and closed instead of being cut off mid-file.
 *
 * Catching starts with installHandlers(), which needs no application object:
 * a signal that arrives before any watcher exists is kept and reported as
 * soon as a watcher is made and an event loop runs.
 *
 * SIGPIPE is caught as well and does nothing, so a write to a closed pipe
 * (standard output piped into "head") fails instead of killing the process.
 */
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    /**
     * Catches SIGINT, SIGTERM, SIGHUP and SIGPIPE from now on (and unblocks
     * them, should the parent have left them blocked). Call it first thing in
     * main(); calling it again does nothing while the handlers are in place.
     */
    static void installHandlers();

    /** Installs the handlers if that has not happened yet and reports what they catch. */
    explicit SignalWatcher(QObject* parent = nullptr);
    /**
     * Gives SIGINT and SIGTERM their default action back, and ignores SIGHUP
     * from then on: the run is over, and a terminal that closes now must not
     * change how it ends.
     */
    ~SignalWatcher() override;

    /**
     * From now on a termination signal ends every event loop with exit code
     * 0: the application's and those of the modal boxes and dialogs open in
     * it, which close. See exec() for a signal that comes while none runs.
     */
    void quitOnTermination();

    /**
     * Runs the application's event loop and returns its exit code; returns 0
     * at once when a termination signal already ended the run, for instance
     * in a box shown before the loop, whose own loop it ended.
     */
    int exec();

    /** Whether terminationRequested() has been emitted. */
    bool terminationWasRequested() const;

signals:
    /** SIGINT, SIGTERM or SIGHUP arrived (once, however many arrived before the event loop ran). */
    void terminationRequested();

private:
    void readSignal();

    QSocketNotifier* notifier = nullptr;
    bool requested = false;
};
