// SPDX-License-Identifier: GPL-2.0-or-later
#include "captureconfig.h"
#include "enginetestsupport.h"
#include "scriptedsoundsource.h"
#include "soundcapture.h"
#include "soundtestsupport.h"
#include "testpulseserver.h"
#include "workthread.h"

#include <QtTest>

#include <QTemporaryDir>
#include <chrono>
#include <thread>

namespace {

const QSize frameSize(64, 48);

/**
 * A camera showing a few colours in turn at 25 fps: its read waits for the
 * next frame, as a real camera's does.
 */
class PacedCamera : public ImageSequenceSource
{
public:
    PacedCamera()
        : ImageSequenceSource(solidFrames({ Qt::red, Qt::green, Qt::blue, Qt::yellow }, frameSize))
    { }

    bool grab(CapturedFrame& frame) override
    {
        // next starts at the clock's epoch, so the first grab does not wait. After that each frame
        // is due 40 ms after the previous one. If a grab comes late, max() moves the target to
        // now. For example, a grab 100 ms after its target returns at once and sets the next
        // target 40 ms later, instead of sending the missed frames back to back.
        next = std::max(next + std::chrono::milliseconds(40), std::chrono::steady_clock::now());
        std::this_thread::sleep_until(next);
        return ImageSequenceSource::grab(frame);
    }

private:
    std::chrono::steady_clock::time_point next;
};

FrameSourceFactory colourCamera()
{
    // The device number is ignored. Each call makes a new camera with its own pacing clock.
    return [](int) -> std::unique_ptr<FrameSource> { return std::make_unique<PacedCamera>(); };
}

/** An MP4 recording from the session's camera, with sound. */
CaptureConfig soundConfig(const QString& folder)
{
    CaptureConfig config = testConfig(folder);
    config.videoFormat = CaptureConfig::VideoFormat::Mp4;
    config.recordSound = true;
    return config;
}

/** How long the pictures of @p path play: the last frame's time and one frame more. */
double picturesLast(const QString& path, double fps)
{
    const QList<double> times = frameTimes(path);
    // -1 stands for a file with no frames, and no sound length can come within 0.1 s of it. For
    // example, a last frame at 1.95 s at 20 fps gives 2.0 s.
    return times.isEmpty() ? -1.0 : times.last() + 1.0 / fps;
}

} // namespace

/**
 * Recordings with sound, through the whole session: a microphone (scripted,
 * and a real PulseAudio server's), and a file's own sound.
 */
class TestSoundRecording : public QObject
{
    Q_OBJECT

private slots:
    void aMicrophoneIsRecordedWithTheCamera_data();
    void aMicrophoneIsRecordedWithTheCamera();
    void aPulseAudioMicrophone();
    void aFileKeepsItsOwnSound_data();
    void aFileKeepsItsOwnSound();

private:
    /** Records about @p frames of the session's camera by hand; the recording's path. */
    QString recordFrames(WorkThread& session, SessionEvents& events, int frames);
};

QString TestSoundRecording::recordFrames(WorkThread& session, SessionEvents& events, int frames)
{
    // The frame is waited for inside a lambda because a failing QTRY macro returns from its
    // function, and that return needs a void function. On failure the test is marked failed and
    // recordFrames goes on to its next step. Three rendered pictures come first, so the camera is
    // already running when recording starts.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(events.count("renderedImage") >= 3, 15000); }();
    session.startRecording();
    // The frame count is measured from the moment recording was asked for. At the camera's 25 fps,
    // 20 frames are about 0.8 s of recording.
    const int from = events.count("renderedImage");
    [&] { QTRY_VERIFY_WITH_TIMEOUT(events.count("renderedImage") >= from + frames, 30000); }();
    session.stopRecording();
    [&] { QTRY_COMPARE_WITH_TIMEOUT(events.count("recordingStopped"), 1, 15000); }();
    session.stopWebcam();
    // The thread has ended once this returns, so the saved path and the probe's flags no longer
    // change.
    session.wait();
    // value(0) yields an empty string when nothing was saved, and every caller checks for that.
    return events.saved.value(0);
}

void TestSoundRecording::aMicrophoneIsRecordedWithTheCamera_data()
{
    QTest::addColumn<QString>("openError");
    QTest::addColumn<bool>("mp4");
    // An empty openError means the scripted microphone opens. With one set, its open fails with
    // that text.
    QTest::newRow("a microphone with a tone") << QString() << true;
    QTest::newRow("no microphone: said once, recorded in silence")
        << QStringLiteral("there is no microphone") << true;
    // For AVI, the checks below expect the microphone never to be opened and the file to have no
    // sound.
    QTest::newRow("an AVI asks for no microphone") << QString() << false;
}

void TestSoundRecording::aMicrophoneIsRecordedWithTheCamera()
{
    QFETCH(QString, openError);
    QFETCH(bool, mp4);
    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(colourCamera());
    auto probe = std::make_shared<ScriptedSoundSource::Probe>();
    // The probe is shared with the factory, so the test can still read it after the session has
    // destroyed the source.
    session.setSoundSourceFactory([probe, openError] {
        // A tone heard from a moment ago on, as a microphone that was already on.
        ScriptedSoundSource::Script script;
        const double now = monotonicSeconds();
        // There are 20 ms chunks of a 1000 Hz tone from 0.5 s before the source was made to 60 s
        // after, about 3025 chunks. The recording's start therefore falls inside the sound.
        for (double t = -0.5; t < 60.0; t += 0.02)
            script.chunks.push_back(toneChunk(now + t, 0.02, 1000.0));
        script.openError = openError;
        script.live = true;
        return std::make_unique<ScriptedSoundSource>(script, probe);
    });
    SessionEvents events(session);
    CaptureConfig config = soundConfig(saveDir.path());
    if (!mp4)
        config.videoFormat = CaptureConfig::VideoFormat::Avi;
    config.soundSource = QStringLiteral("the-microphone");
    session.startWebcam(config);
    const QString path = recordFrames(session, events, 20);
    QVERIFY2(!path.isEmpty(), qPrintable(events.failures.join(QLatin1Char('\n'))));

    // The microphone is asked for by its name, and let go at the end of the run.
    QCOMPARE(probe->opened.load(), mp4 && openError.isEmpty());
    if (mp4) {
        std::lock_guard<std::mutex> lock(probe->mutex);
        QCOMPARE(probe->openedName, QStringLiteral("the-microphone"));
    }
    const std::vector<float> sound = decodedSound(path);
    if (!mp4) {
        QVERIFY(sound.empty());
        return;
    }
    if (!openError.isEmpty()) {
        QCOMPARE(events.count("soundUnavailable"), 1);
        QVERIFY2(events.failures.contains(openError), qPrintable(events.failures.join(", ")));
    } else {
        QCOMPARE(events.count("soundUnavailable"), 0);
    }
    const double pictures = picturesLast(path, config.limitFps);
    // Sound length is samples divided by SoundChunk::rate. It must match the pictures within 0.1
    // s, even when the microphone failed and the track is silence.
    QVERIFY2(qAbs(double(sound.size()) / SoundChunk::rate - pictures) < 0.1,
        qPrintable(QStringLiteral("%1 s of sound, %2 s of pictures")
                       .arg(double(sound.size()) / SoundChunk::rate)
                       .arg(pictures)));
    // A strength below 1e-6 counts as silence, which is what the failed-microphone row expects.
    const double tone = toneStrength(sound.data(), qint64(sound.size()), 1000.0);
    if (openError.isEmpty())
        QVERIFY2(tone > 0.1, qPrintable(QString::number(tone)));
    else
        QVERIFY2(tone < 1e-6, qPrintable(QString::number(tone)));
}

void TestSoundRecording::aPulseAudioMicrophone()
{
    // The desktop's way: a PulseAudio server (a null sink here, with no sound
    // card), a tone played into it, the camera recorded with its monitor.
    const QString missing = TestPulseServer::missingPrograms();
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing));
    TestPulseServer server;
    QString error;
    QVERIFY2(server.start(&error), qPrintable(error));
    // isNull() tells an unset variable from one set to an empty value, so the guard restores
    // exactly the earlier state.
    const QByteArray serverBefore = qgetenv("PULSE_SERVER");
    qputenv("PULSE_SERVER", server.address().toLocal8Bit());
    const auto restore = qScopeGuard([&] {
        if (serverBefore.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", serverBefore);
    });
    std::unique_ptr<QProcess> tone = server.playTone(1000);
    QVERIFY2(tone->waitForStarted(), qPrintable(tone->errorString()));
    // Guards run in reverse order, so the tone is stopped before PULSE_SERVER is restored. Both
    // happen before the server is destroyed, and also when a check fails.
    const auto silence = qScopeGuard([&] {
        tone->kill();
        tone->waitForFinished();
    });

    QTemporaryDir saveDir;
    WorkThread session;
    session.setFrameSourceFactory(colourCamera());
    SessionEvents events(session);
    CaptureConfig config = soundConfig(saveDir.path());
    config.soundSource = QStringLiteral("null.monitor");
    session.startWebcam(config);
    // 100 frames at 25 fps are about 4 s. That is more than the two silent seconds of the monitor,
    // which leaves tone for the last 1.5 s.
    const QString path = recordFrames(session, events, 100);
    QVERIFY2(!path.isEmpty(), qPrintable(events.failures.join(QLatin1Char('\n'))));
    QCOMPARE(events.count("soundUnavailable"), 0);

    const std::vector<float> sound = decodedSound(path);
    const double pictures = picturesLast(path, config.limitFps);
    QVERIFY2(qAbs(double(sound.size()) / SoundChunk::rate - pictures) < 0.1,
        qPrintable(QStringLiteral("%1 s of sound, %2 s of pictures")
                       .arg(double(sound.size()) / SoundChunk::rate)
                       .arg(pictures)));
    // The tone in the last 1.5 s, and nothing at a frequency it does not
    // have. (A null sink's monitor sends nothing for its first two seconds.)
    QVERIFY(qint64(sound.size()) > 2 * SoundChunk::rate);
    // 3 * rate / 2 samples is the last 1.5 s. Integer division rounds down when rate is odd.
    const qint64 from = qint64(sound.size()) - 3 * SoundChunk::rate / 2;
    const double heard = toneStrength(sound.data() + from, qint64(sound.size()) - from, 1000.0);
    const double other = toneStrength(sound.data() + from, qint64(sound.size()) - from, 1500.0);
    // The tone must be heard and be at least 100 times stronger than at 1500 Hz, so broadband
    // noise does not pass.
    QVERIFY2(heard > 0.01 && heard > 100 * other,
        qPrintable(QStringLiteral("1000 Hz: %1, 1500 Hz: %2").arg(heard).arg(other)));
}

void TestSoundRecording::aFileKeepsItsOwnSound_data()
{
    QTest::addColumn<bool>("mp4");
    QTest::newRow("MP4: the clicks stay with the flashes") << true;
    QTest::newRow("AVI: no sound") << false;
}

void TestSoundRecording::aFileKeepsItsOwnSound()
{
    QFETCH(bool, mp4);
    QTemporaryDir dir;
    const QString footage = dir.filePath(QStringLiteral("flash-and-click.mp4"));
    QVERIFY(writeFlashAndClickVideo(footage));
    const QString saveFolder = dir.filePath(QStringLiteral("saved"));
    QVERIFY(QDir().mkpath(saveFolder));

    WorkThread session;
    SessionEvents events(session);
    CaptureConfig config = testConfig(saveFolder);
    config.mediaSource = footage;
    config.videoFormat = mp4 ? CaptureConfig::VideoFormat::Mp4 : CaptureConfig::VideoFormat::Avi;
    // Recorded from its first frame to its last.
    session.startRecording();
    session.startWebcam(config);
    // The file ends by itself. The recording is expected to stop with it, exactly once.
    QTRY_COMPARE_WITH_TIMEOUT(events.count("sourceFinished"), 1, 30000);
    QCOMPARE(events.count("recordingStopped"), 1);
    const QString path = events.saved.first();
    QVERIFY2(!path.isEmpty(), qPrintable(events.failures.join(QLatin1Char('\n'))));

    if (!mp4) {
        QVERIFY(decodedSound(path).empty());
        return;
    }
    QList<double> flashes;
    QList<double> clicks;
    QVERIFY(findFlashesAndClicks(path, &flashes, &clicks));
    QCOMPARE(flashes.size(), flashAndClickTimes().size());
    QCOMPARE(clicks.size(), flashes.size());
    for (int i = 0; i < flashes.size(); ++i) {
        // Each click must lie within 40 ms of its flash, in the same order.
        QVERIFY2(qAbs(clicks.at(i) - flashes.at(i)) < 0.04,
            qPrintable(QStringLiteral("flash at %1 s, click at %2 s")
                           .arg(flashes.at(i))
                           .arg(clicks.at(i))));
    }
    // The saved file's picture length is computed at 20 fps.
    const double pictures = picturesLast(path, 20.0);
    const double sound = double(decodedSound(path).size()) / SoundChunk::rate;
    QVERIFY2(qAbs(sound - pictures) < 0.1,
        qPrintable(QStringLiteral("%1 s of sound, %2 s of pictures").arg(sound).arg(pictures)));
}

QTEST_MAIN(TestSoundRecording)
#include "tst_soundrecording.moc"
