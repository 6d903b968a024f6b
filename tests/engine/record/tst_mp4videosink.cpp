// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4videosink.h"
#include "queuedvideosink.h"
#include "soundtestsupport.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

// Even in both directions, so no row or column is dropped in 4:2:0.
const cv::Size frameSize(160, 120);

/** Seconds from, to. */
struct SoundPiece
{
    double from = 0.0;
    double to = 0.0;
};

// A three-channel 8-bit frame of one grey. After decoding, its mean lands near that grey, which
// lets the tests tell frames apart.
cv::Mat solidFrame(int grey, const cv::Size& size = frameSize)
{
    return cv::Mat(size, CV_8UC3, cv::Scalar(grey, grey, grey));
}

struct Decoded
{
    // The capture position after each read, converted from milliseconds to seconds.
    QList<double> times; // seconds
    QList<int> greys;
    QSize size;
};

// Reads through OpenCV's FFmpeg backend until a read fails, so a file that will not open gives an
// empty result. Only the first channel's mean is kept, since every frame written is grey. The size
// recorded is that of the last frame read.
Decoded decode(const QString& path)
{
    Decoded result;
    cv::VideoCapture video(path.toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    while (video.read(frame)) {
        result.times << video.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        result.greys << qRound(cv::mean(frame)[0]);
        result.size = QSize(frame.cols, frame.rows);
    }
    return result;
}

/** A sink that holds every write until the test lets it go, and keeps what it got. */
class HeldSink : public VideoSink
{
public:
    bool open(const QString&, const cv::Size&, double, QString*) override { return true; }
    void write(const cv::Mat& frame) override { write(frame, -1.0); }
    // Counts itself in and wakes waitUntilEntered before blocking, so the test can tell that the
    // caller is stuck inside. The frame is recorded only after letGo clears held.
    void write(const cv::Mat& frame, double time) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        // The predicate covers spurious wakeups. Both waits share one condition variable, hence
        // notify_all.
        changed.wait(lock, [this] { return !held; });
        greys << qRound(cv::mean(frame)[0]);
        times << time;
    }
    bool release() override
    {
        released = true;
        return true;
    }

    // Returns once @p count writes have entered, whether or not they were let go.
    void waitUntilEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    // held never becomes true again, so every later write passes straight through.
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }

    // Guards held, entered, greys and times, which the writing thread and the test thread both
    // touch.
    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int entered = 0;
    QList<int> greys;
    QList<double> times;
    bool released = false;
};

} // namespace

// Needed so that QList<SoundPiece> can be a QTest column.
Q_DECLARE_METATYPE(SoundPiece)

class TestMp4VideoSink : public QObject
{
    Q_OBJECT

private slots:
    void framesKeepTheirTimes_data();
    void framesKeepTheirTimes();
    void aFileCutShortPlaysUpToItsLastSecond();
    void aFullQueueLeavesFramesOutInsteadOfWaiting();
    void soundKeepsItsPlace_data();
    void soundKeepsItsPlace();
    void aClickStaysWithItsFrame_data();
    void aClickStaysWithItsFrame();
    void aFileCutShortKeepsItsSound();
};

namespace {

// Writes frames at 25 fps for @p seconds and, in 40 ms chunks, a 1 kHz tone
// over each of @p pieces, the sound given just before the frame it goes with.
bool writeWithSound(VideoSink& sink, const QString& path, double seconds,
    const QList<SoundPiece>& pieces, QString* error)
{
    // Sound is switched on before open.
    sink.setSound(true);
    if (!sink.open(path, frameSize, 25.0, error))
        return false;
    // For example, 3.0 s at 25 fps gives 75 frames.
    const int frames = int(std::lround(seconds * 25.0));
    // Each piece is cut into 40 ms chunks, the last one shortened to end at piece.to. The 1e-9
    // margin keeps floating-point drift in t from adding a near-empty chunk at the end.
    for (const SoundPiece& piece : pieces) {
        for (double t = piece.from; t < piece.to - 1e-9; t += 0.04)
            sink.writeSound(toneChunk(t, std::min(0.04, piece.to - t), 1000.0));
    }
    for (int i = 0; i < frames; ++i)
        sink.write(solidFrame(100), i / 25.0);
    return sink.release();
}

// Converts seconds to indices by multiplying by SoundChunk::rate. The end is clamped to the
// decoded length, so a range past the end measures only what exists.
double strengthBetween(const std::vector<float>& sound, double from, double to)
{
    const qint64 first = qint64(from * SoundChunk::rate);
    const qint64 last = std::min<qint64>(qint64(to * SoundChunk::rate), qint64(sound.size()));
    return toneStrength(sound.data() + first, last - first, 1000.0);
}

} // namespace

// Pieces are what is written. Silent ranges must measure below 0.001, and sounding ranges above
// 0.1. Each range keeps at least 0.05 s clear of the written edges.
void TestMp4VideoSink::soundKeepsItsPlace_data()
{
    QTest::addColumn<QList<SoundPiece>>("pieces");
    QTest::addColumn<QList<SoundPiece>>("silent");
    QTest::addColumn<QList<SoundPiece>>("sounding");
    QTest::newRow("sound all along") << QList<SoundPiece> { { 0.0, 3.0 } } << QList<SoundPiece> {}
                                     << QList<SoundPiece> { { 0.1, 2.9 } };
    QTest::newRow("a gap in the sound is silence")
        << QList<SoundPiece> { { 0.0, 1.0 }, { 2.0, 3.0 } } << QList<SoundPiece> { { 1.1, 1.9 } }
        << QList<SoundPiece> { { 0.1, 0.9 }, { 2.1, 2.9 } };
    QTest::newRow("sound that starts late")
        << QList<SoundPiece> { { 1.5, 3.0 } } << QList<SoundPiece> { { 0.05, 1.4 } }
        << QList<SoundPiece> { { 1.6, 2.9 } };
    // Sound from -1 s to 4 s is written, yet the file is still expected to last as long as its 3 s
    // of pictures.
    QTest::newRow("sound before the first frame and after the last is left out")
        << QList<SoundPiece> { { -1.0, 4.0 } } << QList<SoundPiece> {}
        << QList<SoundPiece> { { 0.1, 2.9 } };
    // With no chunks at all, a track is still expected: it decodes to silence of the video's
    // length.
    QTest::newRow("no sound at all: a silent track")
        << QList<SoundPiece> {} << QList<SoundPiece> { { 0.05, 2.9 } } << QList<SoundPiece> {};
}

void TestMp4VideoSink::soundKeepsItsPlace()
{
    QFETCH(QList<SoundPiece>, pieces);
    QFETCH(QList<SoundPiece>, silent);
    QFETCH(QList<SoundPiece>, sounding);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("sound.mp4"));
    Mp4VideoSink sink;
    QString error;
    QVERIFY2(writeWithSound(sink, path, 3.0, pieces, &error), qPrintable(error));

    // The track lasts as long as the pictures, whatever sound came.
    const Decoded pictures = decode(path);
    QCOMPARE(pictures.times.size(), 75);
    // The last frame starts at 2.96 s and lasts 0.04 s, so the pictures run for 3.0 s.
    const double video = pictures.times.last() + 1.0 / 25.0;
    const std::vector<float> sound = decodedSound(path);
    QVERIFY2(qAbs(double(sound.size()) / SoundChunk::rate - video) < 0.1,
        qPrintable(QStringLiteral("%1 s decoded").arg(double(sound.size()) / SoundChunk::rate)));
    for (const SoundPiece& piece : sounding) {
        const double strength = strengthBetween(sound, piece.from, piece.to);
        QVERIFY2(strength > 0.1,
            qPrintable(QStringLiteral("%1-%2 s: %3").arg(piece.from).arg(piece.to).arg(strength)));
    }
    for (const SoundPiece& piece : silent) {
        const double strength = strengthBetween(sound, piece.from, piece.to);
        QVERIFY2(strength < 0.001,
            qPrintable(QStringLiteral("%1-%2 s: %3").arg(piece.from).arg(piece.to).arg(strength)));
    }
}

void TestMp4VideoSink::aClickStaysWithItsFrame_data()
{
    QTest::addColumn<bool>("queued");
    QTest::addColumn<double>("jitter");
    QTest::newRow("on the encoder's thread, steady") << true << 0.0;
    QTest::newRow("on the caller's thread, chunk times a little off") << false << 0.008;
    QTest::newRow("on the encoder's thread, chunk times a little off") << true << 0.008;
}

void TestMp4VideoSink::aClickStaysWithItsFrame()
{
    QFETCH(bool, queued);
    QFETCH(double, jitter);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("click.mp4"));
    // When queued, the MP4 sink is moved into a QueuedVideoSink, and every later call goes through
    // the wrapper.
    std::unique_ptr<VideoSink> sink = std::make_unique<Mp4VideoSink>();
    if (queued)
        sink = std::make_unique<QueuedVideoSink>(std::move(sink), true);
    sink->setSound(true);
    QString error;
    QVERIFY2(sink->open(path, frameSize, 25.0, &error), qPrintable(error));
    // A click at 1.0 s and at 2.0 s, heard in chunks whose times wander by a
    // few milliseconds as a sound server's do; frame 25 and 50 flash white.
    const QList<double> clicks { 1.0, 2.0 };
    for (int i = 0; i < 75; ++i) {
        const double t = i / 25.0;
        // Chunk start times alternate around the frame time by half the jitter. With 0.008, odd
        // frames start 4 ms late and even frames 4 ms early.
        SoundChunk chunk = toneChunk(t + ((i % 2) ? jitter : -jitter) * 0.5, 0.04, 0.0);
        for (double click : clicks) {
            // The click goes in the chunk whose nominal span holds it. For the click at 1.0 s,
            // frame 25 has t = 1.0, so at = 0.
            if (click >= t && click < t + 0.04) {
                const qint64 at = std::llround((click - t) * SoundChunk::rate);
                // 240 samples alternate between ±0.9 in both interleaved channels, cut off at the
                // chunk's end.
                for (qint64 k = at; k < std::min<qint64>(at + 240, chunk.frames()); ++k)
                    chunk.samples[size_t(k) * 2] = chunk.samples[size_t(k) * 2 + 1]
                        = (k % 2) ? 0.9f : -0.9f;
            }
        }
        sink->writeSound(chunk);
        // 25/25.0 and 50/25.0 are exactly 1.0 and 2.0, so the exact match turns frames 25 and 50
        // white.
        sink->write(solidFrame(clicks.contains(t) ? 255 : 0), t);
    }
    QVERIFY(sink->release());

    const Decoded pictures = decode(path);
    const std::vector<float> sound = decodedSound(path);
    QVERIFY(!sound.empty());
    // Each search starts past the previous click, so the second pass cannot find the first flash
    // or the first click again.
    double from = 0.0;
    for (double click : clicks) {
        int flash = -1;
        for (int i = 0; i < pictures.greys.size() && flash < 0; ++i) {
            if (pictures.greys.at(i) > 200 && pictures.times.at(i) > from)
                flash = i;
        }
        QVERIFY(flash >= 0);
        // Frames 25 and 50.
        QCOMPARE(flash, qRound(click * 25.0));
        const double heard = firstLoudSample(sound, 0.3, from);
        // The click must be heard within 20 ms of its frame's time, half a frame at 25 fps.
        QVERIFY2(qAbs(heard - pictures.times.at(flash)) < 0.02,
            qPrintable(QStringLiteral("flash at %1 s, click heard at %2 s")
                           .arg(pictures.times.at(flash))
                           .arg(heard)));
        from = heard + 0.1;
    }
}

void TestMp4VideoSink::aFileCutShortKeepsItsSound()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.mp4"));
    const QString copy = dir.filePath(QStringLiteral("as-left.mp4"));
    {
        Mp4VideoSink sink;
        sink.setSound(true);
        QString error;
        QVERIFY2(sink.open(path, frameSize, 25.0, &error), qPrintable(error));
        // 125 frames make 5 s, each preceded by 40 ms of 1 kHz tone.
        for (int i = 0; i < 125; ++i) {
            sink.writeSound(toneChunk(i / 25.0, 0.04, 1000.0));
            sink.write(solidFrame(i), i / 25.0);
        }
        // The copy is taken while the sink is still open, before any release, so it holds only
        // what had reached the disk.
        QVERIFY(QFile::copy(path, copy));
    }
    // What was on the disk plays with its sound up to within a second of the cut.
    const std::vector<float> sound = decodedSound(copy);
    // The first 4 s of the 5 s written must decode.
    QVERIFY2(double(sound.size()) / SoundChunk::rate >= 4.0 - 1e-3,
        qPrintable(QStringLiteral("%1 s of sound").arg(double(sound.size()) / SoundChunk::rate)));
    QVERIFY(strengthBetween(sound, 0.1, 3.9) > 0.1);
}

void TestMp4VideoSink::framesKeepTheirTimes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<double>>("times");
    QTest::newRow("a steady 25 fps")
        << QSize(160, 120) << QList<double> { 0.0, 0.04, 0.08, 0.12, 0.16, 0.2 };
    // The times are uneven, with a 1.25 s stall between 0.35 and 1.6 s.
    QTest::newRow("an uneven camera with a stall")
        << QSize(160, 120) << QList<double> { 0.0, 0.08, 0.1, 0.35, 1.6, 1.62, 1.7, 2.9 };
    // 4:2:0 has no odd rows or columns: the last is left out.
    QTest::newRow("odd size") << QSize(161, 121) << QList<double> { 0.0, 0.5, 1.0 };
}

void TestMp4VideoSink::framesKeepTheirTimes()
{
    QFETCH(QSize, size);
    QFETCH(QList<double>, times);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("times.mp4"));
    Mp4VideoSink sink;
    QString error;
    QVERIFY2(
        sink.open(path, cv::Size(size.width(), size.height()), 25.0, &error), qPrintable(error));
    // Greys of 20 + 20 × i (20, 40 and so on) tell each decoded frame apart.
    for (int i = 0; i < times.size(); ++i)
        sink.write(solidFrame(20 + 20 * i, cv::Size(size.width(), size.height())), times.at(i));
    sink.release();

    const Decoded decoded = decode(path);
    // Clearing the low bit rounds each side down to even, so 161 × 121 decodes as 160 × 120.
    QCOMPARE(decoded.size, QSize(size.width() & ~1, size.height() & ~1));
    QCOMPARE(decoded.times.size(), times.size());
    for (int i = 0; i < times.size(); ++i) {
        // Within 1 ms of its written time, so gaps and stalls survive instead of being evened out
        // to 25 fps.
        QVERIFY2(qAbs(decoded.times.at(i) - times.at(i)) < 0.001,
            qPrintable(QStringLiteral("frame %1 at %2 s, written at %3 s")
                           .arg(i)
                           .arg(decoded.times.at(i))
                           .arg(times.at(i))));
        // A small tolerance allows for lossy coding of each grey.
        QVERIFY(qAbs(decoded.greys.at(i) - (20 + 20 * i)) < 6);
    }
}

void TestMp4VideoSink::aFileCutShortPlaysUpToItsLastSecond()
{
    // A recording killed (or its power cut) after five seconds: the file as
    // it stands on the disk, never finished.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("cut.mp4"));
    const QString copy = dir.filePath(QStringLiteral("as-left.mp4"));
    const double fps = 25.0;
    const double written = 5.0;
    // The fixed seed gives the same noise frames on every run.
    cv::RNG random(7);
    {
        Mp4VideoSink sink;
        QString error;
        QVERIFY2(sink.open(path, frameSize, fps, &error), qPrintable(error));
        cv::Mat frame(frameSize, CV_8UC3);
        for (int i = 0; i < int(written * fps); ++i) {
            random.fill(frame, cv::RNG::UNIFORM, 0, 256);
            sink.write(frame, i / fps);
        }
        // The copy is taken before the sink leaves its block, the way the file would stand after a
        // kill.
        QVERIFY(QFile::copy(path, copy));
    }

    const Decoded decoded = decode(copy);
    QVERIFY2(!decoded.times.isEmpty(), "the file left does not play");
    // The last frame's start plus one frame. At least 4 of the 5 s written must play.
    const double plays = decoded.times.last() + 1.0 / fps;
    QVERIFY2(plays >= written - 1.0 - 1e-6,
        qPrintable(QStringLiteral("%1 s of %2 s play").arg(plays).arg(written)));
    // The finished file has them all.
    QCOMPARE(decode(path).times.size(), int(written * fps));
}

void TestMp4VideoSink::aFullQueueLeavesFramesOutInsteadOfWaiting()
{
    auto held = std::make_unique<HeldSink>();
    // The reference is kept because ownership of the sink moves into the queue.
    HeldSink& inner = *held;
    const int capacity = 4;
    QueuedVideoSink sink(std::move(held), false, capacity);
    QString error;
    QVERIFY(sink.open(QStringLiteral("unused.mp4"), frameSize, 25.0, &error));
    // The encoder takes the first frame and is stuck with it.
    sink.write(solidFrame(10), 0.0);
    // The encoder thread is now blocked inside write with the first frame, so the queue is empty
    // and the next writes only fill it.
    inner.waitUntilEntered(1);
    // The queue fills; every frame beyond it is left out at once.
    for (int i = 1; i <= capacity + 3; ++i)
        sink.write(solidFrame(10 + 10 * i), i * 0.04);
    // Of the seven further frames, four fit in the queue (greys 20 to 50) and three (60 to 80) are
    // left out at once. Offered counts all eight.
    QCOMPARE(sink.droppedFrames(), qint64(3));
    QCOMPARE(sink.offeredFrames(), qint64(capacity + 4));

    // The held write is released before release(), so the queued frames can drain.
    inner.letGo();
    QTest::ignoreMessage(
        QtWarningMsg, "The recording could not keep up: 3 of 8 frames were left out.");
    sink.release();
    QVERIFY(inner.released);
    // The frames that found room are written, in order, with their times.
    QCOMPARE(inner.greys, (QList<int> { 10, 20, 30, 40, 50 }));
    // The five frames that found room arrive in order, with their times unchanged.
    QCOMPARE(inner.times, (QList<double> { 0.0, 0.04, 0.08, 0.12, 0.16 }));
}

QTEST_MAIN(TestMp4VideoSink)
#include "tst_mp4videosink.moc"
