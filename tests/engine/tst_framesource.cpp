/*
 * Checks that a media file source reports each frame's own timestamp rather than a time counted
 * from the container's nominal rate. A variable-rate video is written to a temporary folder and
 * read to its end, with position() collected after every read. The list is then compared with
 * variableRateTimes(), frame by frame, within 2 ms.
 */
#include "enginetestsupport.h"
#include "framesource.h"

#include <QtTest>

#include <QTemporaryDir>
#include <opencv2/core.hpp>

class TestFrameSource : public QObject
{
    Q_OBJECT

private slots:
    void fileIsTimedByItsFramesOwnTimes();
};

void TestFrameSource::fileIsTimedByItsFramesOwnTimes()
{
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("variable.mkv"));
    // Making the video needs an external encoder, so without one the test is skipped rather than
    // failed.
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

QTEST_GUILESS_MAIN(TestFrameSource)
#include "tst_framesource.moc"
