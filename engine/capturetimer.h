#pragma once

#include <QObject>

class QTimer;
class WorkThread;

/**
 * A single-shot timer on a capture worker's clock.
 *
 * While the worker reads a video file, time is the file's footage: the timer
 * expires at the first frame that lies its interval after the frame that was
 * current when it was started, and the worker reads no further until
 * timeout() has been handled. So what the timer ends (a recording after the
 * last motion) covers the same footage however fast the file is analysed.
 * Otherwise (cameras, streams, a worker that is not running) it is an
 * ordinary wall-clock timer.
 *
 * The timer must not be destroyed while its worker is running.
 */
class CaptureTimer : public QObject
{
    Q_OBJECT
public:
    explicit CaptureTimer(WorkThread& worker, QObject* parent = nullptr);
    ~CaptureTimer() override;

    /** (Re)starts the timer to expire once after @p msec milliseconds. */
    void start(int msec);
    void stop();
    bool isActive() const;
    /** The interval of the last start(), in milliseconds. */
    int interval() const;
    /** Milliseconds left, or -1 when the timer is not active. */
    int remainingTime() const;

signals:
    void timeout();

private:
    friend class WorkThread;
    /** Called in the timer's thread by the worker when the footage reaches the deadline. */
    void expireOnFootage();

    WorkThread& worker;
    QTimer* wallTimer;
    bool onFootage = false;
    int intervalMs = 0;
};
