#include "capturetimer.h"

#include "workthread.h"

#include <QTimer>

CaptureTimer::CaptureTimer(WorkThread& worker, QObject* parent)
    : QObject(parent)
    , worker(worker)
    , wallTimer(new QTimer(this))
{
    wallTimer->setSingleShot(true);
    // Qt's default coarse timers may fire up to 5% early or late; a recording's
    // end should not wander by most of a second.
    wallTimer->setTimerType(Qt::PreciseTimer);
    connect(wallTimer, &QTimer::timeout, this, &CaptureTimer::timeout);
}

// The worker may already be gone here (the timer's owner often holds both), so
// nothing is asked of it.
CaptureTimer::~CaptureTimer() = default;

void CaptureTimer::start(int msec)
{
    stop();
    intervalMs = msec;
    onFootage = worker.armFootageTimer(this, msec);
    if (!onFootage)
        wallTimer->start(msec);
}

void CaptureTimer::stop()
{
    wallTimer->stop();
    if (onFootage)
        worker.disarmFootageTimer(this);
    onFootage = false;
}

bool CaptureTimer::isActive() const
{
    return onFootage || wallTimer->isActive();
}

int CaptureTimer::interval() const
{
    return intervalMs;
}

int CaptureTimer::remainingTime() const
{
    if (onFootage)
        return worker.footageTimeLeft(this);
    return wallTimer->remainingTime();
}

void CaptureTimer::expireOnFootage()
{
    if (!onFootage)
        return;
    onFootage = false;
    emit timeout();
}
