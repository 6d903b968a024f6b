// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

/**
 * Paces the capture loop to a frame rate. remaining() measures from one call
 * to the next, so the pause it returns also counts against the next interval.
 */
class SmartDelay
{
public:
    explicit SmartDelay(int fps);
    virtual ~SmartDelay();

    /** Milliseconds left of the period since the previous call (or construction); 0 when none. */
    int remaining();

    qint64 periodMs() const { return period; }

private:
    qint64 period;
    QElapsedTimer timer;
};
