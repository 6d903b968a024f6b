// SPDX-License-Identifier: GPL-2.0-or-later
#include "soundcapture.h"

#include "scriptedsoundsource.h"

#include <QtTest>

namespace {

using Probe = ScriptedSoundSource::Probe;
using Script = ScriptedSoundSource::Script;

// The probe is shared, so the test can still inspect it after the capture has taken ownership of
// the source.
std::unique_ptr<SoundSource> scripted(Script script, const std::shared_ptr<Probe>& probe)
{
    return std::make_unique<ScriptedSoundSource>(std::move(script), probe);
}

double totalSeconds(const std::vector<SoundChunk>& chunks)
{
    double seconds = 0.0;
    for (const SoundChunk& chunk : chunks)
        seconds += chunk.duration();
    return seconds;
}

} // namespace

class TestSoundCapture : public QObject
{
    Q_OBJECT

private slots:
    void chunksArriveOnTheRunClock();
    void bufferKeepsTheNewestSeconds();
    void failureEndsCaptureWithOneWarning_data();
    void failureEndsCaptureWithOneWarning();
    void stopEndsAWaitingSource_data();
    void stopEndsAWaitingSource();
    void monotonicSecondsIsTheClockOfQElapsedTimer();
};

void TestSoundCapture::chunksArriveOnTheRunClock()
{
    auto probe = std::make_shared<Probe>();
    Script script;
    // 20 chunks of 0.01 s each, the first at 1000.0, as the expected times below bear out.
    script.chunks = consecutiveChunks(20, 0.01, 1000.0);
    SoundCapture capture;
    // The last argument is subtracted from every chunk time, so the first chunk at 1000.0 is taken
    // at 0.5.
    capture.start(scripted(script, probe), QStringLiteral("mic.monitor"), 999.5);

    std::vector<SoundChunk> taken;
    // take runs before each check, because the comma expression evaluates it first.
    QTRY_VERIFY_WITH_TIMEOUT((capture.take(taken), taken.size() >= 20), 5000);
    QCOMPARE(taken.size(), std::size_t(20));
    for (std::size_t i = 0; i < taken.size(); ++i) {
        QCOMPARE(taken[i].time, script.chunks[i].time - 999.5);
        QCOMPARE(taken[i].samples, script.chunks[i].samples);
    }
    QCOMPARE(taken.front().time, 0.5);
    {
        std::lock_guard<std::mutex> lock(probe->mutex);
        QCOMPARE(probe->openedName, QStringLiteral("mic.monitor"));
    }
    // What was taken is gone from the buffer.
    std::vector<SoundChunk> again;
    capture.take(again);
    QVERIFY(again.empty());
    QVERIFY(capture.running());

    capture.stop();
    // Checked without waiting: stop has already interrupted and closed the source when it returns.
    QVERIFY(probe->interrupted);
    QVERIFY(probe->closed);
    QVERIFY(!capture.running());
    // A normal stop leaves no warning.
    QCOMPARE(capture.takeWarning(), QString());
}

void TestSoundCapture::bufferKeepsTheNewestSeconds()
{
    auto probe = std::make_shared<Probe>();
    Script script;
    // 15 s that nobody takes: the first 5 s go.
    script.chunks = consecutiveChunks(1500, 0.01, 50.0);
    SoundCapture capture;
    capture.start(scripted(script, probe), QString(), 50.0);
    // The source waits once its script is used up, so every chunk has been delivered before take
    // is called.
    QTRY_VERIFY_WITH_TIMEOUT(probe->waiting, 10000);

    std::vector<SoundChunk> taken;
    capture.take(taken);
    QCOMPARE(taken.size(), std::size_t(1000));
    QVERIFY(totalSeconds(taken) <= SoundCapture::bufferSeconds + 1e-9);
    QCOMPARE(taken.front().samples, script.chunks[500].samples);
    QCOMPARE(taken.back().samples, script.chunks.back().samples);
    QVERIFY(qAbs(taken.front().time - 5.0) < 1e-9);
}

void TestSoundCapture::failureEndsCaptureWithOneWarning_data()
{
    QTest::addColumn<QString>("openError");
    QTest::addColumn<QString>("readError");
    QTest::addColumn<int>("chunksBefore");
    QTest::addColumn<QString>("warning");

    const QString busy
        = QStringLiteral("Cannot open the sound input \"usb\": Device or resource busy");
    const QString lost = QStringLiteral("The sound input \"usb\" stopped: Connection reset");
    // A failed open delivers none of the two scripted chunks, and its message becomes the warning
    // word for word.
    QTest::newRow("open fails") << busy << QString() << 2 << busy;
    QTest::newRow("read fails after three chunks") << QString() << lost << 3 << lost;
    // With no reason given, the generic message is used.
    QTest::newRow("read fails without a reason")
        << QString() << QString() << 0 << QStringLiteral("The sound input stopped");
}

void TestSoundCapture::failureEndsCaptureWithOneWarning()
{
    QFETCH(QString, openError);
    QFETCH(QString, readError);
    QFETCH(int, chunksBefore);
    QFETCH(QString, warning);

    auto probe = std::make_shared<Probe>();
    Script script;
    script.chunks = consecutiveChunks(chunksBefore, 0.02, 10.0);
    script.openError = openError;
    script.readFails = true;
    script.readError = readError;
    SoundCapture capture;
    capture.start(scripted(script, probe), QStringLiteral("usb"), 10.0);
    QTRY_VERIFY_WITH_TIMEOUT(!capture.running(), 5000);

    std::vector<SoundChunk> taken;
    capture.take(taken);
    // Chunks read before a read failure can still be taken.
    QCOMPARE(int(taken.size()), openError.isEmpty() ? chunksBefore : 0);
    QCOMPARE(capture.takeWarning(), warning);
    // The warning is handed out once, and a later stop adds none.
    QCOMPARE(capture.takeWarning(), QString());
    capture.stop();
    QCOMPARE(capture.takeWarning(), QString());
}

void TestSoundCapture::stopEndsAWaitingSource_data()
{
    QTest::addColumn<bool>("openWaits");
    QTest::newRow("waiting for sound") << false;
    // Here the source blocks inside open rather than in a read, and stop must end that wait too.
    QTest::newRow("waiting for the server to open") << true;
}

void TestSoundCapture::stopEndsAWaitingSource()
{
    QFETCH(bool, openWaits);

    auto probe = std::make_shared<Probe>();
    Script script;
    script.openWaits = openWaits;
    SoundCapture capture;
    capture.start(scripted(script, probe), QString(), 0.0);
    QTRY_VERIFY_WITH_TIMEOUT(probe->waiting, 5000);
    QVERIFY(capture.running());

    capture.stop();
    QVERIFY(probe->interrupted);
    QVERIFY(!probe->waiting);
    QVERIFY(!capture.running());
    // Being stopped is not a failure to tell.
    QCOMPARE(capture.takeWarning(), QString());
}

void TestSoundCapture::monotonicSecondsIsTheClockOfQElapsedTimer()
{
    // monotonicSeconds must match QElapsedTimer's reference clock. The timer value read between
    // two calls must lie between them, with 2 ms of slack on each side.
    QCOMPARE(QElapsedTimer::clockType(), QElapsedTimer::MonotonicClock);
    QElapsedTimer timer;
    timer.start();
    const double before = monotonicSeconds();
    const double timerNow = double(timer.msecsSinceReference()) / 1000.0;
    const double after = monotonicSeconds();
    QVERIFY2(timerNow >= before - 0.002 && timerNow <= after + 0.002,
        qPrintable(QStringLiteral("%1 not within [%2, %3]").arg(timerNow).arg(before).arg(after)));
}

QTEST_GUILESS_MAIN(TestSoundCapture)
#include "tst_soundcapture.moc"
