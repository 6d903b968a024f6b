// SPDX-License-Identifier: GPL-2.0-or-later
#include "preroll.h"

#include <QtTest>

#include <opencv2/core.hpp>

namespace {

// 4x4 BGR: 48 bytes a frame.
constexpr qint64 frameBytes = 4 * 4 * 3;
// Room for every frame a test keeps.
constexpr qint64 roomy = 1024 * frameBytes;

/** A tiny frame carrying @p index (0 to 255) as its grey level. */
cv::Mat numbered(int index)
{
    return cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(index));
}

int indexOf(const cv::Mat& frame)
{
    return frame.at<cv::Vec3b>(0, 0)[0];
}

/** Frame i of @p count at @p fps, starting at 0 s. */
double timeOf(int i, double fps)
{
    return i / fps;
}

/** The frames written through a PreRoll writer, by index. */
struct Written
{
    QList<int> indices;
    PreRoll::Writer writer()
    {
        return [this](const cv::Mat& frame, double) { indices << indexOf(frame); };
    }
};

QList<int> range(int from, int to)
{
    QList<int> result;
    for (int i = from; i < to; ++i)
        result << i;
    return result;
}

} // namespace

class TestPreRoll : public QObject
{
    Q_OBJECT

private slots:
    void framesBeforeTheTrigger_data();
    void framesBeforeTheTrigger();
    void timeGoingBackStartsOver();
    void catchingUpWritesEveryFrameInOrder_data();
    void catchingUpWritesEveryFrameInOrder();
    void catchingUpStaysUnderTheMemoryCap();
    void withoutATriggerFramesGoStraightThrough();
};

void TestPreRoll::framesBeforeTheTrigger_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("cap");
    QTest::addColumn<int>("kept"); // frames 0 .. kept-1 at 10 fps go through keep()
    QTest::addColumn<QList<int>>("expected"); // frames written ahead of frame `kept`
    QTest::addColumn<int>("maxHeld"); // most frames held at any time

    QTest::newRow("2 s at 10 fps: the 20 frames before the trigger")
        << 2.0 << roomy << 50 << range(30, 50) << 21;
    QTest::newRow("trigger after 1 s: all there is") << 2.0 << roomy << 10 << range(0, 10) << 10;
    QTest::newRow("half a second") << 0.5 << roomy << 50 << range(45, 50) << 6;
    QTest::newRow("0 s keeps nothing") << 0.0 << roomy << 50 << QList<int>() << 0;
    QTest::newRow("memory for 5 frames: the newest 5")
        << 2.0 << 5 * frameBytes << 50 << range(45, 50) << 5;
    QTest::newRow("memory for less than a frame: none")
        << 2.0 << frameBytes - 1 << 50 << QList<int>() << 0;
}

void TestPreRoll::framesBeforeTheTrigger()
{
    QFETCH(double, seconds);
    QFETCH(qint64, cap);
    QFETCH(int, kept);
    QFETCH(QList<int>, expected);
    QFETCH(int, maxHeld);

    const double fps = 10.0;
    PreRoll preRoll(seconds, cap);
    int mostHeld = 0;
    for (int i = 0; i < kept; ++i) {
        preRoll.keep(numbered(i), timeOf(i, fps));
        mostHeld = qMax(mostHeld, preRoll.frameCount());
        QVERIFY(preRoll.bytes() <= cap);
        QCOMPARE(preRoll.bytes(), preRoll.frameCount() * frameBytes);
    }
    QCOMPARE(mostHeld, maxHeld);

    Written written;
    preRoll.beginRecording(timeOf(kept, fps));
    QCOMPARE(preRoll.catchingUp(), !expected.isEmpty());
    preRoll.finishRecording(written.writer());
    QCOMPARE(written.indices, expected);
    QCOMPARE(preRoll.frameCount(), 0);
    QCOMPARE(preRoll.bytes(), qint64(0));
    QVERIFY(!preRoll.catchingUp());
}

void TestPreRoll::timeGoingBackStartsOver()
{
    // A source that starts over (a looping file, a stream that reconnects)
    // must not put its old frames in front of its new ones.
    PreRoll preRoll(2.0, roomy);
    for (int i = 0; i < 10; ++i)
        preRoll.keep(numbered(i), 5.0 + i / 10.0);
    for (int i = 10; i < 13; ++i)
        preRoll.keep(numbered(i), (i - 10) / 10.0);
    const std::vector<double> times = preRoll.times();
    QCOMPARE(QList<double>(times.begin(), times.end()), (QList<double> { 0.0, 0.1, 0.2 }));

    Written written;
    preRoll.beginRecording(0.3);
    preRoll.finishRecording(written.writer());
    QCOMPARE(written.indices, (QList<int> { 10, 11, 12 }));
}

void TestPreRoll::catchingUpWritesEveryFrameInOrder_data()
{
    QTest::addColumn<int>("recorded"); // frames of the recording before it ends
    QTest::newRow("the recording outlasts the catching up") << 40;
    QTest::newRow("the recording ends while catching up") << 3;
    QTest::newRow("only the frame that moved") << 1;
}

void TestPreRoll::catchingUpWritesEveryFrameInOrder()
{
    QFETCH(int, recorded);

    const double fps = 10.0;
    PreRoll preRoll(2.0, roomy);
    for (int i = 0; i < 50; ++i)
        preRoll.keep(numbered(i), timeOf(i, fps));
    preRoll.beginRecording(timeOf(50, fps));

    Written written;
    for (int i = 50; i < 50 + recorded; ++i) {
        const int before = written.indices.size();
        preRoll.record(numbered(i), timeOf(i, 10.0), written.writer());
        // A camera is never held up by more than a few frames' encoding.
        QVERIFY2(written.indices.size() - before <= PreRoll::catchUpRate,
            qPrintable(QString::number(written.indices.size() - before)));
    }
    preRoll.finishRecording(written.writer());

    // The 2 s before the motion, then the recording's own frames, each once.
    QCOMPARE(written.indices, range(30, 50 + recorded));
    QVERIFY(!preRoll.catchingUp());
}

void TestPreRoll::catchingUpStaysUnderTheMemoryCap()
{
    const qint64 cap = 8 * frameBytes;
    PreRoll preRoll(10.0, cap);
    for (int i = 0; i < 20; ++i)
        preRoll.keep(numbered(i), i / 10.0);
    preRoll.beginRecording(2.0);
    QCOMPARE(preRoll.frameCount(), 8);

    // Frames bigger than the kept ones push the oldest out to the writer, not away.
    Written written;
    const cv::Mat big(8, 8, CV_8UC3, cv::Scalar::all(100));
    preRoll.record(big, 2.0, written.writer());
    QVERIFY(preRoll.bytes() <= cap);
    for (int i = 101; i < 110; ++i) {
        preRoll.record(cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(i)), 2.0 + (i - 100) / 10.0, written.writer());
        QVERIFY(preRoll.bytes() <= cap);
    }
    preRoll.finishRecording(written.writer());
    QCOMPARE(written.indices, range(12, 20) + range(100, 110));
}

void TestPreRoll::withoutATriggerFramesGoStraightThrough()
{
    // A recording started by hand: nothing queued, nothing copied.
    PreRoll preRoll(2.0, roomy);
    Written written;
    preRoll.beginRecording(1.0);
    QVERIFY(!preRoll.catchingUp());
    for (int i = 0; i < 5; ++i) {
        preRoll.record(numbered(i), timeOf(i, 10.0), written.writer());
        QCOMPARE(written.indices.size(), i + 1);
    }
    QCOMPARE(preRoll.frameCount(), 0);
}

QTEST_APPLESS_MAIN(TestPreRoll)
#include "tst_preroll.moc"
