// SPDX-License-Identifier: GPL-2.0-or-later
#include "smartdelay.h"

#include <QtTest>

#include <QElapsedTimer>

class TestSmartDelay : public QObject
{
    Q_OBJECT

private slots:
    void smartDelayPeriod_data();
    void smartDelayPeriod();
    void smartDelayAfterALongStep();
};

void TestSmartDelay::smartDelayPeriod_data()
{
    QTest::addColumn<int>("fps");
    QTest::addColumn<int>("period");

    QTest::newRow("25 fps") << 25 << 40;
    QTest::newRow("30 fps truncates") << 30 << 33;
    QTest::newRow("15 fps truncates") << 15 << 66;
    QTest::newRow("below 1 counts as 1") << 0 << 1000;
}

void TestSmartDelay::smartDelayPeriod()
{
    QFETCH(int, fps);
    QFETCH(int, period);

    SmartDelay delay(fps);
    QCOMPARE(delay.periodMs(), qint64(period));
    const int remaining = delay.remaining();
    QVERIFY(remaining <= period && remaining > 0);
}

void TestSmartDelay::smartDelayAfterALongStep()
{
    SmartDelay delay(30);
    QElapsedTimer clock;
    clock.start();
    // Busy for longer than one period, measured rather than slept.
    while (clock.elapsed() < 40) { }
    QCOMPARE(delay.remaining(), 0);
    // The measurement restarted at the call: the next one is a whole period again.
    QVERIFY(delay.remaining() > 20);
}

QTEST_APPLESS_MAIN(TestSmartDelay)
#include "tst_smartdelay.moc"
