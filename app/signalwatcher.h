#pragma once

#include <QObject>

class QSocketNotifier;

/**
 * Turns SIGINT and SIGTERM into a clean end of the event loop, so the window
 * is destroyed normally: the worker stops and an open recording is finished
 * and closed instead of being cut off mid-file.
 *
 * Catching starts with installHandlers(), which needs no application object:
 * a signal that arrives before any watcher exists is kept and reported as
 * soon as a watcher is made and the event loop runs.
 */
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    /**
     * Catches SIGINT and SIGTERM from now on (and unblocks them, should the
     * parent have left them blocked). Call it first thing in main(); calling
     * it again does nothing while the handlers are in place.
     */
    static void installHandlers();

    /** Installs the handlers if that has not happened yet and reports what they catch. */
    explicit SignalWatcher(QObject* parent = nullptr);
    /** Gives both signals back their default action. */
    ~SignalWatcher() override;

signals:
    /** SIGINT or SIGTERM arrived (once, however many arrived before the event loop ran). */
    void terminationRequested();

private:
    void readSignal();

    QSocketNotifier* notifier = nullptr;
};
