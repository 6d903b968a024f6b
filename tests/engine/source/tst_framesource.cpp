// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedframe.h"
#include "enginetestsupport.h"
#include "ffmpegsource.h"
#include "framesource.h"
#include "soundtestsupport.h"

#include <QtTest>

#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <atomic>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <thread>

namespace {

const QString footage = QStringLiteral("/usr/share/doc/opencv-doc/examples/data/vtest.avi");

/** ffmpeg's arguments for @p seconds of a 160x120 test picture at 10 fps and a 1 kHz tone. */
QStringList toneClip(double seconds, const QStringList& encoding, const QString& file)
{
    return QStringList { QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("testsrc=size=160x120:rate=10"), QStringLiteral("-f"),
        QStringLiteral("lavfi"), QStringLiteral("-i"),
        QStringLiteral("sine=frequency=1000:sample_rate=44100"), QStringLiteral("-t"),
        QString::number(seconds) }
    + encoding + QStringList { file };
}

/** The source of @p video, open and decoding its sound if @p soundWanted; null when it fails. */
std::unique_ptr<FrameSource> openMedia(const QString& video, bool soundWanted)
{
    std::unique_ptr<FrameSource> source = makeMediaSource(video);
    source->setSoundWanted(soundWanted);
    if (!source->open(QSize(), 0))
        source.reset();
    return source;
}

/** Reads every frame of @p source, taking its sound after each into @p sound; the frames read. */
int readAll(FrameSource& source, std::vector<SoundChunk>* sound)
{
    CapturedFrame frame;
    int frames = 0;
    while (source.grab(frame)) {
        ++frames;
        if (sound)
            source.takeSound(*sound);
    }
    if (sound)
        source.takeSound(*sound);
    return frames;
}

} // namespace

class TestFrameSource : public QObject
{
    Q_OBJECT

private slots:
    void fileIsTimedByItsFramesOwnTimes();
    void sameAsOpenCvBackend_data();
    void sameAsOpenCvBackend();
    void streamThatDoesNotAnswerIsGivenUp();
    void soundDecodedAsInTheFile_data();
    void soundDecodedAsInTheFile();
    void noSoundUnlessThereIsOneAndItIsWanted_data();
    void noSoundUnlessThereIsOneAndItIsWanted();
    void soundNobodyTakesIsKeptForTenSeconds();
    void damagedSoundLeavesThePicturesAlone();
    void flashesAndClicksStayTogether();
};

void TestFrameSource::fileIsTimedByItsFramesOwnTimes()
{
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("variable.mkv"));
    if (!writeVariableRateVideo(video))
        QSKIP("needs ffmpeg to make a variable-rate video");

    std::unique_ptr<FrameSource> source = makeMediaSource(video);
    QVERIFY(source->open(QSize(), 0));
    QVERIFY(!source->isLive());
    QList<double> times;
    cv::Mat frame;
    while (source->read(frame))
        times << source->position();
    QVERIFY(source->atEnd());

    // Counting frames at the container's rate would put the last frame near
    // 1.4 s; its own time is 5.9 s.
    const QList<double> expected = variableRateTimes();
    QCOMPARE(times.size(), expected.size());
    for (int i = 0; i < times.size(); ++i)
        QVERIFY2(qAbs(times.at(i) - expected.at(i)) < 0.002,
            qPrintable(QStringLiteral("frame %1 at %2 s").arg(i).arg(times.at(i))));
}

void TestFrameSource::sameAsOpenCvBackend_data()
{
    // ffmpeg's arguments after the input, the output's suffix; an empty list reads vtest.avi.
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("suffix");
    // Stream metadata set afterwards, copying the stream (where ffmpeg honours it).
    QTest::addColumn<QStringList>("tagging");

    auto clip = [](const QString& frames, const QString& filter, const QStringList& codec) {
        return QStringList { QStringLiteral("-frames:v"), frames, QStringLiteral("-vf"), filter,
            QStringLiteral("-c:v") }
        + codec;
    };
    const QStringList mjpeg { QStringLiteral("mjpeg"), QStringLiteral("-q:v"),
        QStringLiteral("3") };
    const QStringList h264 { QStringLiteral("libx264"), QStringLiteral("-bf"),
        QStringLiteral("2") };
    const QStringList none;
    QTest::newRow("vtest.avi: MPEG-4 part 2, 4:2:0, video range") << none << QString() << none;
    QTest::newRow("MJPEG 640x480 full range, as cameras and their recordings send it") << clip(
        QStringLiteral("40"), QStringLiteral("scale=640:480:flags=bicubic,format=yuvj420p"),
        mjpeg) << QStringLiteral("avi") << none;
    QTest::newRow("MJPEG 4:2:2 at an odd size")
        << clip(QStringLiteral("20"), QStringLiteral("scale=161:97,format=yuvj422p"), mjpeg)
        << QStringLiteral("avi") << none;
    QTest::newRow("H.264 whose coded size is larger than its picture")
        << clip(QStringLiteral("30"), QStringLiteral("scale=330:190,format=yuv420p"), h264)
        << QStringLiteral("mkv") << none;
    QTest::newRow("H.264 turned by its display matrix, as phones record")
        << clip(QStringLiteral("15"), QStringLiteral("scale=320:240,format=yuv420p"), h264)
        << QStringLiteral("mp4")
        << QStringList { QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90") };
}

/**
 * Files and streams were read through OpenCV's FFmpeg backend before; its frames, their
 * times, the frame rate and count are what saved pictures and the detector's decisions
 * rest on, so the source's own decoding has to give exactly the same.
 */
void TestFrameSource::sameAsOpenCvBackend()
{
    QFETCH(QStringList, encoding);
    QFETCH(QString, suffix);
    QFETCH(QStringList, tagging);

    QTemporaryDir folder;
    QString video = footage;
    if (!encoding.isEmpty()) {
        video = folder.filePath(QStringLiteral("clip.") + suffix);
        const QString encoded = folder.filePath(QStringLiteral("encoded.") + suffix);
        const QStringList copy { QStringLiteral("-i"), encoded, QStringLiteral("-c"),
            QStringLiteral("copy") };
        if (!QFileInfo::exists(footage)
            || !runFfmpeg(
                QStringList { QStringLiteral("-i"), footage } + encoding + QStringList { encoded })
            || !runFfmpeg(copy + tagging + QStringList { video }))
            QSKIP("needs ffmpeg and vtest.avi (opencv-doc) to make the clip");
    }
    cv::VideoCapture capture(video.toStdString(), cv::CAP_FFMPEG);
    if (!capture.isOpened())
        QSKIP("OpenCV cannot read the clip");

    std::unique_ptr<FrameSource> source = makeMediaSource(video);
    QVERIFY(source->open(QSize(), 0));
    QVERIFY(!source->isLive());
    QCOMPARE(source->frameRate(), capture.get(cv::CAP_PROP_FPS));
    QCOMPARE(source->frameCount(), qint64(capture.get(cv::CAP_PROP_FRAME_COUNT)));

    CapturedFrame frame;
    cv::Mat expected;
    cv::Mat expectedGrey;
    cv::Mat read;
    cv::Size firstSize;
    double expectedTime = 0.0;
    bool counting = false;
    int count = 0;
    // All of vtest.avi would take long; its first 200 frames tell.
    for (; count < 200; ++count) {
        const bool hasFrame = capture.read(expected);
        // Both ways of reading: converted on demand, and straight to BGR.
        const bool got = count % 2 == 0 ? source->grab(frame) : source->read(read);
        const QByteArray where = "frame " + QByteArray::number(count);
        QVERIFY2(got == hasFrame, where);
        if (!hasFrame)
            break;
        if (count == 0)
            firstSize = expected.size();
        const cv::Mat& bgr = count % 2 == 0 ? frame.bgr() : read;
        QVERIFY2(identical(bgr, expected), where);
        if (count % 2 == 0) {
            cv::cvtColor(expected, expectedGrey, cv::COLOR_BGR2GRAY);
            QVERIFY2(identical(frame.grey(), expectedGrey), where);
            QCOMPARE(frame.size(), expected.size());
        }
        // The backend's time of the frame while times go forward; counted at the frame rate
        // from the first that does not (some decoders' last frames say 0).
        const double reported = capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0;
        counting = counting || (count > 0 && reported <= expectedTime);
        expectedTime
            = counting ? expectedTime + 1.0 / source->frameRate() : std::max(0.0, reported);
        QCOMPARE(source->position(), expectedTime);
    }
    QVERIFY(count >= 15);
    if (count < 200)
        QVERIFY(source->atEnd());
    // The turned clip is shown upright, as its display matrix asks.
    if (tagging.contains(QStringLiteral("rotate=90")))
        QCOMPARE(firstSize, cv::Size(240, 320));
}

void TestFrameSource::streamThatDoesNotAnswerIsGivenUp()
{
    // Accepts the connection and never says a word.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QList<QTcpSocket*> held;
    connect(
        &server, &QTcpServer::newConnection, this, [&] { held << server.nextPendingConnection(); });

    // The open runs on a thread of its own, so this one can accept meanwhile.
    FfmpegSource source(QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort()), 300);
    bool opened = true;
    std::atomic_bool finished { false };
    std::thread opening([&] {
        opened = source.open(QSize(), 0);
        finished = true;
    });
    // Given up after its 300 ms, long before FFmpeg's own 30 s.
    QTRY_VERIFY_WITH_TIMEOUT(finished, 10000);
    opening.join();
    QVERIFY(!opened);
    QVERIFY(!held.isEmpty());
}

void TestFrameSource::soundDecodedAsInTheFile_data()
{
    // ffmpeg's arguments for the output, its suffix, and one sound frame's length in seconds:
    // how far the sound may end from the file's two seconds.
    QTest::addColumn<QStringList>("encoding");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<double>("soundFrame");

    auto codecs = [](const char* video, const QStringList& sound) {
        return QStringList { QStringLiteral("-c:v"), QLatin1String(video), QStringLiteral("-c:a") }
        + sound;
    };
    QTest::newRow("MP4: H.264 and AAC, stereo at 44.1 kHz")
        << codecs("libx264", { QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("2") })
        << QStringLiteral("mp4") << 1024 / 44100.0;
    QTest::newRow("Matroska: MJPEG and Opus, mono at 48 kHz") << codecs("mjpeg",
        { QStringLiteral("libopus"), QStringLiteral("-ac"), QStringLiteral("1"),
            QStringLiteral("-ar"), QStringLiteral("48000") }) << QStringLiteral("mkv")
                                                              << 0.02;
    QTest::newRow("AVI: MJPEG and 16-bit PCM, mono at 44.1 kHz")
        << codecs(
               "mjpeg", { QStringLiteral("pcm_s16le"), QStringLiteral("-ac"), QStringLiteral("1") })
        << QStringLiteral("avi") << 1 / 44100.0;
    // Its times start at 1.6 s, the sound's an AAC frame sooner: the encoder's priming, which
    // MPEG-TS does not say to leave out (and a sample for the rounding of its 90 kHz clock).
    QTest::newRow("MPEG-TS: H.264 and AAC, times from 1.6 s") << codecs("libx264",
        { QStringLiteral("aac") }) << QStringLiteral("ts") << (1024 + 1) / 44100.0;
    QTest::newRow("MP4: MPEG-4 part 2 and AAC, mono at 22.05 kHz") << codecs("mpeg4",
        { QStringLiteral("aac"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
            QStringLiteral("22050") }) << QStringLiteral("mp4") << 1024 / 22050.0;
}

/**
 * Whatever the file's sound, it comes out in the engine's one format, all of it and in
 * one piece, on the pictures' clock; the pictures stay as they are.
 */
void TestFrameSource::soundDecodedAsInTheFile()
{
    QFETCH(QStringList, encoding);
    QFETCH(QString, suffix);
    QFETCH(double, soundFrame);

    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("tone.") + suffix);
    if (!runFfmpeg(toneClip(2.0, encoding, video)))
        QSKIP("needs ffmpeg with these encoders to make the clip");

    std::unique_ptr<FrameSource> source = openMedia(video, true);
    QVERIFY(source);
    std::vector<SoundChunk> sound;
    QCOMPARE(readAll(*source, &sound), 20);
    QVERIFY(source->atEnd());
    QVERIFY(!sound.empty());

    // As long as the file, from its start, each piece where the last one ended.
    QVERIFY2(qAbs(sound.front().time) <= soundFrame,
        qPrintable(QStringLiteral("starts at %1 s").arg(sound.front().time)));
    QVERIFY2(qAbs(sound.back().endTime() - 2.0) <= soundFrame,
        qPrintable(QStringLiteral("ends at %1 s").arg(sound.back().endTime())));
    for (size_t i = 1; i < sound.size(); ++i)
        QVERIFY2(qAbs(sound[i].time - sound[i - 1].endTime()) < 0.5 / SoundChunk::rate,
            qPrintable(QStringLiteral("piece %1 at %2 s after one that ended at %3 s")
                           .arg(i)
                           .arg(sound[i].time, 0, 'f', 6)
                           .arg(sound[i - 1].endTime(), 0, 'f', 6)));

    // The tone at its own pitch in both channels, and not noise: taken at the file's rate as
    // if it were 48 kHz, it would be off by the ratio of the rates.
    for (int channel = 0; channel < SoundChunk::channels; ++channel) {
        const double tone = toneAmplitude(sound, channel, 1000);
        const double beside = toneAmplitude(sound, channel, 1250);
        QVERIFY2(tone > 0.05 && tone > 20 * beside,
            qPrintable(QStringLiteral("channel %1: %2 at 1 kHz, %3 beside")
                           .arg(channel)
                           .arg(tone)
                           .arg(beside)));
    }
}

void TestFrameSource::noSoundUnlessThereIsOneAndItIsWanted_data()
{
    QTest::addColumn<bool>("withSound");
    QTest::addColumn<bool>("wanted");
    QTest::newRow("a file without sound, sound wanted") << false << true;
    QTest::newRow("a file with sound, sound not wanted") << true << false;
}

void TestFrameSource::noSoundUnlessThereIsOneAndItIsWanted()
{
    QFETCH(bool, withSound);
    QFETCH(bool, wanted);

    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("clip.mkv"));
    QStringList encoding { QStringLiteral("-c:v"), QStringLiteral("mjpeg") };
    if (!withSound)
        encoding << QStringLiteral("-an");
    if (!runFfmpeg(toneClip(1.0, encoding, video)))
        QSKIP("needs ffmpeg to make the clip");

    std::unique_ptr<FrameSource> source = openMedia(video, wanted);
    QVERIFY(source);
    std::vector<SoundChunk> sound;
    QCOMPARE(readAll(*source, &sound), 10);
    QVERIFY(source->atEnd());
    QCOMPARE(sound.size(), size_t(0));
}

void TestFrameSource::soundNobodyTakesIsKeptForTenSeconds()
{
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("long.mkv"));
    if (!runFfmpeg(toneClip(13.0,
            { QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-c:a"),
                QStringLiteral("pcm_s16le") },
            video)))
        QSKIP("needs ffmpeg to make the clip");

    std::unique_ptr<FrameSource> source = openMedia(video, true);
    QVERIFY(source);
    QCOMPARE(readAll(*source, nullptr), 130);
    std::vector<SoundChunk> sound;
    source->takeSound(sound);
    QVERIFY(!sound.empty());

    // The last ten seconds, up to the end, and nothing older.
    double kept = 0.0;
    for (const SoundChunk& chunk : sound)
        kept += chunk.duration();
    QVERIFY2(kept >= 9.9 && kept <= 10.0 + sound.front().duration(),
        qPrintable(QStringLiteral("%1 s kept").arg(kept)));
    QVERIFY2(qAbs(sound.back().endTime() - 13.0) < 0.01,
        qPrintable(QStringLiteral("ends at %1 s").arg(sound.back().endTime())));
    // Taken means gone.
    sound.clear();
    source->takeSound(sound);
    QCOMPARE(sound.size(), size_t(0));
}

void TestFrameSource::damagedSoundLeavesThePicturesAlone()
{
    // Every byte of every sound packet overwritten: the decoder refuses them all.
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("damaged.mkv"));
    if (!runFfmpeg(toneClip(4.0,
            { QStringLiteral("-c:v"), QStringLiteral("mjpeg"), QStringLiteral("-c:a"),
                QStringLiteral("aac"), QStringLiteral("-bsf:a"), QStringLiteral("noise=amount=1") },
            video)))
        QSKIP("needs ffmpeg to make the clip");

    auto positions = [&](bool withSound) {
        std::unique_ptr<FrameSource> source = openMedia(video, withSound);
        QList<double> times;
        if (!source)
            return times;
        CapturedFrame frame;
        std::vector<SoundChunk> sound;
        while (source->grab(frame)) {
            times << source->position();
            source->takeSound(sound);
        }
        if (!source->atEnd())
            times << -1.0;
        return times;
    };
    const QList<double> plain = positions(false);
    QCOMPARE(plain.size(), 40);
    // Told once, and the pictures are all there, at their times.
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("damaged\\.mkv: its sound cannot be used .*; the "
                                          "pictures go on without it\\.")));
    QCOMPARE(positions(true), plain);
}

/**
 * A clip whose picture flashes and whose sound clicks at the same instants: read with its
 * sound, each flash and its click are within 40 ms of each other, as they are in the file.
 */
void TestFrameSource::flashesAndClicksStayTogether()
{
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("sync.mp4"));
    if (!writeFlashAndClickVideo(video))
        QSKIP("needs ffmpeg with libx264 to make the clip");

    QList<double> flashes;
    QList<double> clicks;
    QVERIFY(findFlashesAndClicks(video, &flashes, &clicks));
    const QList<double> expected = flashAndClickTimes();
    QCOMPARE(flashes.size(), expected.size());
    QCOMPARE(clicks.size(), expected.size());
    double worst = 0.0;
    for (int i = 0; i < expected.size(); ++i) {
        QVERIFY2(qAbs(flashes.at(i) - expected.at(i)) < 0.001,
            qPrintable(QStringLiteral("flash %1 at %2 s").arg(i).arg(flashes.at(i))));
        const double apart = clicks.at(i) - flashes.at(i);
        QVERIFY2(qAbs(apart) < 0.040,
            qPrintable(QStringLiteral("click %1 at %2 s, its flash at %3 s")
                           .arg(i)
                           .arg(clicks.at(i))
                           .arg(flashes.at(i))));
        worst = std::max(worst, qAbs(apart));
    }
    qInfo("flash and click at most %.2f ms apart", worst * 1000);
}

QTEST_GUILESS_MAIN(TestFrameSource)
#include "tst_framesource.moc"
