#pragma once

#include <QObject>

class QSocketNotifier;

/**
 * Turns SIGINT and SIGTERM into a clean end of the event loop, so the window
 * is destroyed normally: the worker stops and an open recording is finished
 * and closed instead of being cut off mid-file.
 */
class SignalWatcher : public QObject
{
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    /** SIGINT or SIGTERM arrived. */
    void terminationRequested();

private:
    void readSignal();

    QSocketNotifier* notifier = nullptr;
};
