// SPDX-License-Identifier: GPL-2.0-or-later
#include "sourcereader.h"

#include "captureconfig.h"
#include "enginetestsupport.h"
#include "soundtestsupport.h"

#include <QtTest>

#include <QTemporaryDir>
#include <opencv2/core.hpp>

Q_DECLARE_METATYPE(CaptureConfig::VideoFormat)

class TestSourceReader : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileSoundOnTheRunsClock_data();
    void fileSoundOnTheRunsClock();
    void streamSoundMovedToTheRunsClock();

private:
    QTemporaryDir folder;
    QString video;
};

void TestSourceReader::initTestCase()
{
    video = folder.filePath(QStringLiteral("sync.mp4"));
    if (!writeFlashAndClickVideo(video))
        QSKIP("needs ffmpeg with libx264 to make the clip");
}

void TestSourceReader::fileSoundOnTheRunsClock_data()
{
    QTest::addColumn<CaptureConfig::VideoFormat>("format");
    QTest::addColumn<bool>("sound");
    QTest::newRow("MP4 recordings: the file's sound") << CaptureConfig::VideoFormat::Mp4 << true;
    QTest::newRow("AVI recordings, which have none: no sound")
        << CaptureConfig::VideoFormat::Avi << false;
}

/** A file's frames and its sound are both on its own clock: the clicks come with the flashes. */
void TestSourceReader::fileSoundOnTheRunsClock()
{
    QFETCH(CaptureConfig::VideoFormat, format);
    QFETCH(bool, sound);

    CaptureConfig config = testConfig();
    config.videoFormat = format;
    std::atomic<qint64> framesRead { 0 };
    SourceReader reader(config, framesRead);
    QVERIFY(reader.open([this](int) { return makeMediaSource(video); }));
    QVERIFY(!reader.isLive());

    std::vector<SoundChunk> chunks;
    QList<double> flashes;
    bool lit = false;
    while (reader.read()) {
        const bool white = cv::mean(reader.frame().grey())[0] > 128;
        if (white && !lit)
            flashes << reader.now();
        lit = white;
        reader.takeSound(chunks);
    }
    QCOMPARE(reader.afterFailedRead(), SourceReader::End::Finished);
    QCOMPARE(framesRead.load(), qint64(60));
    reader.takeSound(chunks);
    reader.release();

    QCOMPARE(flashes.size(), flashAndClickTimes().size());
    if (!sound) {
        QCOMPARE(chunks.size(), size_t(0));
        return;
    }
    const QList<double> clicks = clickOnsets(chunks);
    QCOMPARE(clicks.size(), flashes.size());
    for (int i = 0; i < clicks.size(); ++i)
        QVERIFY2(qAbs(clicks.at(i) - flashes.at(i)) < 0.040,
            qPrintable(QStringLiteral("click at %1 s, flash at %2 s")
                           .arg(clicks.at(i))
                           .arg(flashes.at(i))));
}

/**
 * A stream's frames are timed on the run's clock as they arrive, and its sound follows
 * them: each piece is moved by how far the run's clock stood from the stream's own at the
 * last frame. The file read as a URL is a stream that comes much faster than it plays,
 * so the two clocks drift apart with every frame.
 */
void TestSourceReader::streamSoundMovedToTheRunsClock()
{
    CaptureConfig config = testConfig();
    config.videoFormat = CaptureConfig::VideoFormat::Mp4;
    std::atomic<qint64> framesRead { 0 };
    SourceReader reader(config, framesRead);
    const QString url = QUrl::fromLocalFile(video).toString();
    QVERIFY(reader.open([url](int) { return makeMediaSource(url); }));
    QVERIFY(reader.isLive());

    // The stream's own times, taken back from the run's by the offset at each frame.
    std::vector<SoundChunk> onStreamClock;
    double lastPosition = -1.0;
    double drift = 0.0;
    while (reader.read()) {
        const double position = reader.source().position();
        QVERIFY(position > lastPosition);
        lastPosition = position;
        const double offset = reader.now() - position;
        std::vector<SoundChunk> chunks;
        reader.takeSound(chunks);
        for (SoundChunk& chunk : chunks) {
            drift = std::max(drift, qAbs(offset));
            chunk.time -= offset;
            onStreamClock.push_back(std::move(chunk));
        }
        if (framesRead == 60)
            break;
    }
    QCOMPARE(framesRead.load(), qint64(60));
    QCOMPARE(lastPosition, 2.95);
    reader.release();
    // Else the test shows nothing: the clocks must be apart.
    QVERIFY2(drift > 0.5, qPrintable(QStringLiteral("%1 s apart").arg(drift)));

    QVERIFY(!onStreamClock.empty());
    QVERIFY2(qAbs(onStreamClock.front().time) < 0.03,
        qPrintable(QStringLiteral("starts at %1 s").arg(onStreamClock.front().time)));
    // The offset was read a little after the reader took it.
    for (size_t i = 1; i < onStreamClock.size(); ++i)
        QVERIFY2(qAbs(onStreamClock[i].time - onStreamClock[i - 1].endTime()) < 0.002,
            qPrintable(QStringLiteral("piece %1 at %2 s after one that ended at %3 s")
                           .arg(i)
                           .arg(onStreamClock[i].time)
                           .arg(onStreamClock[i - 1].endTime())));
    const QList<double> clicks = clickOnsets(onStreamClock);
    const QList<double> expected = flashAndClickTimes();
    QCOMPARE(clicks.size(), expected.size());
    for (int i = 0; i < clicks.size(); ++i)
        QVERIFY2(qAbs(clicks.at(i) - expected.at(i)) < 0.040,
            qPrintable(QStringLiteral("click at %1 s").arg(clicks.at(i))));
}

QTEST_GUILESS_MAIN(TestSourceReader)
#include "tst_sourcereader.moc"
