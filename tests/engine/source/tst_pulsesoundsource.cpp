// SPDX-License-Identifier: GPL-2.0-or-later
#include "pulsesoundsource.h"

#include "soundcapture.h"
#include "soundtestsupport.h"
#include "testpulseserver.h"

#include <QtTest>
#include <atomic>
#include <cmath>
#include <thread>

namespace {

// Returns the largest absolute sample value in the chunk, or 0 for an empty chunk; the tone test
// treats anything above 0.05 as the tone having started.
float peak(const SoundChunk& chunk)
{
    float loudest = 0.0f;
    for (float sample : chunk.samples)
        loudest = std::max(loudest, std::abs(sample));
    return loudest;
}

} // namespace

class TestPulseSoundSource : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void toneIsHeardOnTheMonotonicClock();
    void openFails_data();
    void openFails();
    void interruptEndsAWait_data();
    void interruptEndsAWait();

private:
    // Started once for the whole test case and shared by every test function; serverBefore keeps
    // the caller's PULSE_SERVER for cleanupTestCase, and tone holds the player process that
    // cleanup kills.
    TestPulseServer server;
    QByteArray serverBefore;
    std::unique_ptr<QProcess> tone;
};

void TestPulseSoundSource::initTestCase()
{
    const QString missing = TestPulseServer::missingPrograms();
    if (!missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("needs %1").arg(missing)));
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // How every PulseAudio client finds its server, this one included.
    serverBefore = qgetenv("PULSE_SERVER");
    // PULSE_SERVER is set only after start succeeds, because the address is known only then.
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
}

void TestPulseSoundSource::cleanupTestCase()
{
    server.stop();
    // An empty previous value is unset rather than restored, so a variable that was set but empty
    // ends up removed.
    if (serverBefore.isEmpty())
        qunsetenv("PULSE_SERVER");
    else
        qputenv("PULSE_SERVER", serverBefore);
}

// Runs after every test function and data row, undoing what they change: it unfreezes the server
// first so the later control call can reach it, stops any tone player, points PULSE_SERVER back at
// the test server after openFails redirected it, and resumes the null sink that interruptEndsAWait
// may have suspended.
void TestPulseSoundSource::cleanup()
{
    server.freeze(false);
    if (tone) {
        tone->kill();
        tone->waitForFinished();
        tone.reset();
    }
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    QString error;
    QVERIFY2(server.control(
                 { QStringLiteral("suspend-sink"), QStringLiteral("null"), QStringLiteral("0") },
                 &error),
        qPrintable(error));
}

void TestPulseSoundSource::toneIsHeardOnTheMonotonicClock()
{
    tone = server.playTone(1000);
    QVERIFY2(tone->waitForStarted(), qPrintable(tone->errorString()));

    PulseSoundSource source;
    QString error;
    QVERIFY2(source.open(QStringLiteral("null.monitor"), &error), qPrintable(error));

    std::vector<SoundChunk> heard;
    SoundChunk previous;
    bool toneStarted = false;
    double seconds = 0.0;
    // Up to 20 s of sound for the player to start, then half a second of tone.
    qint64 toneFrames = 0;
    // Ends once SoundChunk::rate / 2 frames, half a second, have been collected from the chunk
    // where the tone was first heard onward.
    while (toneFrames < SoundChunk::rate / 2) {
        SoundChunk chunk;
        QVERIFY2(source.read(chunk, &error), qPrintable(error));
        const double now = monotonicSeconds();
        QVERIFY(chunk.frames() > 0);
        // Heard before it was read, and not long before.
        QVERIFY2(chunk.endTime() <= now + 0.001 && chunk.time > now - 0.5,
            qPrintable(QStringLiteral("chunk at %1-%2 read at %3")
                           .arg(chunk.time, 0, 'f', 4)
                           .arg(chunk.endTime(), 0, 'f', 4)
                           .arg(now, 0, 'f', 4)));
        // Each chunk follows the one before, but where sound was lost.
        if (!previous.samples.empty()) {
            // Gaps are allowed because sound may be lost, but a chunk may overlap the previous one
            // by no more than 10 ms.
            QVERIFY2(chunk.time > previous.endTime() - 0.01,
                qPrintable(QStringLiteral("chunk at %1 after one that ended at %2")
                               .arg(chunk.time, 0, 'f', 4)
                               .arg(previous.endTime(), 0, 'f', 4)));
        }
        seconds += chunk.duration();
        // The sum covers chunks before the tone as well, so this bounds the total wait for the
        // player to start at 20 s.
        QVERIFY2(seconds < 20.0, "no tone was heard in 20 s");
        // Once set, toneStarted stays true, so quieter chunks after the start are still kept.
        toneStarted = toneStarted || peak(chunk) > 0.05f;
        if (toneStarted) {
            toneFrames += chunk.frames();
            heard.push_back(chunk);
        }
        previous = std::move(chunk);
    }
    // Powers: a hundred times stronger is ten times the amplitude.
    const auto powerAt = [&heard](double hertz) {
        const double amplitude = toneAmplitude(heard, 0, hertz);
        return amplitude * amplitude;
    };
    const double at1000 = powerAt(1000);
    // The tone's power on channel 0 must be over 100 times the power at 1500 Hz and at 700 Hz.
    QVERIFY2(at1000 > 100 * powerAt(1500) && at1000 > 100 * powerAt(700),
        qPrintable(QStringLiteral("1000 Hz %1, 1500 Hz %2, 700 Hz %3")
                       .arg(at1000)
                       .arg(powerAt(1500))
                       .arg(powerAt(700))));
}

void TestPulseSoundSource::openFails_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("serverThere");
    QTest::newRow("unknown source") << QStringLiteral("no-such-microphone") << true;
    QTest::newRow("no server") << QStringLiteral("null.monitor") << false;
    QTest::newRow("no server, default source") << QString() << false;
}

void TestPulseSoundSource::openFails()
{
    QFETCH(QString, name);
    QFETCH(bool, serverThere);
    // The address where no server listens; cleanup puts PULSE_SERVER back afterwards.
    if (!serverThere)
        qputenv("PULSE_SERVER", server.missingAddress().toLocal8Bit());

    PulseSoundSource source;
    QString error;
    QVERIFY(!source.open(name, &error));
    // The error must name what was asked for: the quoted source name, or "default sound input"
    // when the name is empty.
    QVERIFY2(error.contains(name.isEmpty() ? QStringLiteral("default sound input")
                                           : QStringLiteral("\"%1\"").arg(name)),
        qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("PulseAudio")), qPrintable(error));
    // Nothing to read from a source that did not open.
    SoundChunk chunk;
    // A source whose open failed must also fail every read.
    QVERIFY(!source.read(chunk, &error));
}

void TestPulseSoundSource::interruptEndsAWait_data()
{
    QTest::addColumn<bool>("suspendSink");
    QTest::addColumn<bool>("freezeServer");
    QTest::addColumn<bool>("whileOpening");
    QTest::newRow("read, sink suspended") << true << false << false;
    QTest::newRow("read, server hangs") << false << true << false;
    QTest::newRow("open, server hangs") << false << true << true;
}

void TestPulseSoundSource::interruptEndsAWait()
{
    QFETCH(bool, suspendSink);
    QFETCH(bool, freezeServer);
    QFETCH(bool, whileOpening);

    PulseSoundSource source;
    QString error;
    // For the read rows, one successful read first ensures the wait that follows is a read stalled
    // by the sink or server, not a slow start.
    if (!whileOpening) {
        QVERIFY2(source.open(QStringLiteral("null.monitor"), &error), qPrintable(error));
        SoundChunk chunk;
        QVERIFY2(source.read(chunk, &error), qPrintable(error));
    }
    // A suspended sink's monitor delivers nothing, and neither does a server
    // that hangs: the read (or the open) waits.
    if (suspendSink) {
        QVERIFY2(server.control({ QStringLiteral("suspend-sink"), QStringLiteral("null"),
                                    QStringLiteral("1") },
                     &error),
            qPrintable(error));
    }
    if (freezeServer)
        server.freeze(true);

    std::atomic_bool finished { false };
    // The waiter stores the time after each successful read; the main thread takes 0.5 s without a
    // new value as proof that the waiter is blocked.
    std::atomic<double> lastReturn { monotonicSeconds() };
    bool opened = false;
    QString waitError;
    std::thread waiter([&] {
        if (whileOpening) {
            opened = source.open(QStringLiteral("null.monitor"), &waitError);
        } else {
            SoundChunk next;
            while (source.read(next, &waitError))
                lastReturn = monotonicSeconds();
        }
        finished = true;
    });
    // Should the interrupt not reach it, a server that works again ends the
    // wait, so that a failure is reported instead of the thread left waiting.
    const auto wakeWaiter = qScopeGuard([&] {
        source.interrupt();
        server.freeze(false);
        QString ignored;
        server.control(
            { QStringLiteral("suspend-sink"), QStringLiteral("null"), QStringLiteral("0") },
            &ignored);
        waiter.join();
    });
    QTRY_VERIFY_WITH_TIMEOUT(monotonicSeconds() - lastReturn > 0.5 || finished, 10000);
    // Finishing before the interrupt means the wait ended on its own, usually with an error, which
    // waitError then shows.
    QVERIFY2(!finished, qPrintable(waitError));

    source.interrupt();
    QTRY_VERIFY_WITH_TIMEOUT(finished, 5000);
    // An interrupted open fails with a message saying so, while an interrupted read returns false
    // and leaves the error empty.
    if (whileOpening) {
        QVERIFY(!opened);
        QVERIFY2(waitError.contains(QStringLiteral("interrupted")), qPrintable(waitError));
    } else {
        // Interrupted is not failed.
        QCOMPARE(waitError, QString());
    }
}

QTEST_GUILESS_MAIN(TestPulseSoundSource)
#include "tst_pulsesoundsource.moc"
