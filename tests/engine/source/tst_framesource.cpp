// SPDX-License-Identifier: GPL-2.0-or-later
#include "capturedframe.h"
#include "enginetestsupport.h"
#include "ffmpegsource.h"
#include "framesource.h"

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

} // namespace

class TestFrameSource : public QObject
{
    Q_OBJECT

private slots:
    void fileIsTimedByItsFramesOwnTimes();
    void sameAsOpenCvBackend_data();
    void sameAsOpenCvBackend();
    void streamThatDoesNotAnswerIsGivenUp();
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

QTEST_GUILESS_MAIN(TestFrameSource)
#include "tst_framesource.moc"
