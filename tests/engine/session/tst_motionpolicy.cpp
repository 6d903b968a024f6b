// SPDX-License-Identifier: GPL-2.0-or-later
#include "motionpolicy.h"

#include <QtTest>

class TestMotionPolicy : public QObject
{
    Q_OBJECT

private slots:
    void motionPolicy_data();
    void motionPolicy();
};

void TestMotionPolicy::motionPolicy_data()
{
    // Events at times in seconds: "m" motion, "f" a frame. The expected
    // actions name what the policy asked for, in order.
    QTest::addColumn<bool>("pictures");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("actions");

    // In picture mode each motion asks for one picture and frames ask for nothing, even one 19 s
    // after the last motion.
    QTest::newRow("pictures: one per motion") << true << QStringList { "m0", "f0.5", "m1", "f20" }
                                              << QStringList { "picture", "picture" };
    // m1 starts the recording and m10 moves the deadline to 25 s, so f16 and f24.9 do nothing, f25
    // stops, and f26 finds nothing left to stop.
    QTest::newRow("video: starts once, ends 15 s after the last motion")
        << false << QStringList { "m1", "f2", "m10", "f16", "f24.9", "f25", "f26" }
        << QStringList { "start", "stop" };
    // A frame exactly 15 s after the motion already stops the recording; the one just before it
    // does not.
    QTest::newRow("video: the deadline frame already ends it")
        << false << QStringList { "m0", "f14.999", "f15" } << QStringList { "start", "stop" };
    QTest::newRow("video: motion after the end starts anew")
        << false << QStringList { "m0", "f15", "m16", "f31" }
        << QStringList { "start", "stop", "start", "stop" };
}

void TestMotionPolicy::motionPolicy()
{
    QFETCH(bool, pictures);
    QFETCH(QStringList, events);
    QFETCH(QStringList, actions);

    // The rows expect a stop 15 s after the last motion, and the times passed in are seconds
    // parsed from the event strings.
    MotionPolicy policy(pictures, 15000);
    QStringList seen;
    for (const QString& event : events) {
        // The first letter picks the kind and the rest is the time, so "f24.9" gives 24.9.
        const double t = event.mid(1).toDouble();
        const MotionPolicy::Action action
            = event.startsWith(QLatin1Char('m')) ? policy.onMotion(t) : policy.onFrame(t);
        switch (action) {
        case MotionPolicy::Action::SavePicture:
            seen << QStringLiteral("picture");
            break;
        case MotionPolicy::Action::StartRecording:
            seen << QStringLiteral("start");
            break;
        case MotionPolicy::Action::StopRecording:
            seen << QStringLiteral("stop");
            break;
        // None adds nothing, so `actions` lists only the requests, in order.
        case MotionPolicy::Action::None:
            break;
        }
    }
    QCOMPARE(seen, actions);
}

QTEST_APPLESS_MAIN(TestMotionPolicy)
#include "tst_motionpolicy.moc"
