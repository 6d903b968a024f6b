// SPDX-License-Identifier: GPL-2.0-or-later
#include "mp4videosink.h"
#include "queuedvideosink.h"

#include <QtTest>

#include <QFile>
#include <QTemporaryDir>
#include <condition_variable>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace {

const cv::Size frameSize(160, 120);

cv::Mat solidFrame(int grey, const cv::Size& size = frameSize)
{
    return cv::Mat(size, CV_8UC3, cv::Scalar(grey, grey, grey));
}

struct Decoded
{
    QList<double> times; // seconds
    QList<int> greys;
    QSize size;
};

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
    void write(const cv::Mat& frame, double time) override
    {
        std::unique_lock<std::mutex> lock(mutex);
        ++entered;
        changed.notify_all();
        changed.wait(lock, [this] { return !held; });
        greys << qRound(cv::mean(frame)[0]);
        times << time;
    }
    bool release() override
    {
        released = true;
        return true;
    }

    void waitUntilEntered(int count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return entered >= count; });
    }
    void letGo()
    {
        std::lock_guard<std::mutex> lock(mutex);
        held = false;
        changed.notify_all();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool held = true;
    int entered = 0;
    QList<int> greys;
    QList<double> times;
    bool released = false;
};

} // namespace

class TestMp4VideoSink : public QObject
{
    Q_OBJECT

private slots:
    void framesKeepTheirTimes_data();
    void framesKeepTheirTimes();
    void aFileCutShortPlaysUpToItsLastSecond();
    void aFullQueueLeavesFramesOutInsteadOfWaiting();
};

void TestMp4VideoSink::framesKeepTheirTimes_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<double>>("times");
    QTest::newRow("a steady 25 fps")
        << QSize(160, 120) << QList<double> { 0.0, 0.04, 0.08, 0.12, 0.16, 0.2 };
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
    for (int i = 0; i < times.size(); ++i)
        sink.write(solidFrame(20 + 20 * i, cv::Size(size.width(), size.height())), times.at(i));
    sink.release();

    const Decoded decoded = decode(path);
    QCOMPARE(decoded.size, QSize(size.width() & ~1, size.height() & ~1));
    QCOMPARE(decoded.times.size(), times.size());
    for (int i = 0; i < times.size(); ++i) {
        QVERIFY2(qAbs(decoded.times.at(i) - times.at(i)) < 0.001,
            qPrintable(QStringLiteral("frame %1 at %2 s, written at %3 s")
                           .arg(i)
                           .arg(decoded.times.at(i))
                           .arg(times.at(i))));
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
        QVERIFY(QFile::copy(path, copy));
    }

    const Decoded decoded = decode(copy);
    QVERIFY2(!decoded.times.isEmpty(), "the file left does not play");
    const double plays = decoded.times.last() + 1.0 / fps;
    QVERIFY2(plays >= written - 1.0 - 1e-6,
        qPrintable(QStringLiteral("%1 s of %2 s play").arg(plays).arg(written)));
    // The finished file has them all.
    QCOMPARE(decode(path).times.size(), int(written * fps));
}

void TestMp4VideoSink::aFullQueueLeavesFramesOutInsteadOfWaiting()
{
    auto held = std::make_unique<HeldSink>();
    HeldSink& inner = *held;
    const int capacity = 4;
    QueuedVideoSink sink(std::move(held), false, capacity);
    QString error;
    QVERIFY(sink.open(QStringLiteral("unused.mp4"), frameSize, 25.0, &error));
    // The encoder takes the first frame and is stuck with it.
    sink.write(solidFrame(10), 0.0);
    inner.waitUntilEntered(1);
    // The queue fills; every frame beyond it is left out at once.
    for (int i = 1; i <= capacity + 3; ++i)
        sink.write(solidFrame(10 + 10 * i), i * 0.04);
    QCOMPARE(sink.droppedFrames(), qint64(3));
    QCOMPARE(sink.offeredFrames(), qint64(capacity + 4));

    inner.letGo();
    QTest::ignoreMessage(
        QtWarningMsg, "The recording could not keep up: 3 of 8 frames were left out.");
    sink.release();
    QVERIFY(inner.released);
    // The frames that found room are written, in order, with their times.
    QCOMPARE(inner.greys, (QList<int> { 10, 20, 30, 40, 50 }));
    QCOMPARE(inner.times, (QList<double> { 0.0, 0.04, 0.08, 0.12, 0.16 }));
}

QTEST_MAIN(TestMp4VideoSink)
#include "tst_mp4videosink.moc"
