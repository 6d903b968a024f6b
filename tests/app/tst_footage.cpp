// SPDX-License-Identifier: GPL-2.0-or-later
#include "programrunner.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

// 40 s at 10 fps. A large square shows for half a second at these frames.
constexpr int frameCount = 400;
// Every time in seconds in these tests is a frame number divided by this rate, and the recording's
// own rate must equal it exactly.
constexpr double fps = 10.0;
// Start frames in ascending order: first() and last() are taken as the earliest and latest motion,
// and the sorted picture indices are compared against this list as it stands.
const QList<int> squareAt = { 50, 120, 200 };
// At 10 fps, five frames make the half second the square stays on screen.
constexpr int squareFrames = 5;
// Nine bits encode indices 0 to 511, which covers all 400 frames; nine 16-pixel blocks take up the
// first 144 of the 320 columns.
constexpr int indexBits = 9;

// True when the frame falls in [start, start + 5) for some start, so frame 54 shows the square and
// frame 55 does not.
bool squareShown(int frame)
{
    for (int start : squareAt) {
        if (frame >= start && frame < start + squareFrames)
            return true;
    }
    return false;
}

/**
 * Each frame carries its index as a row of small black and white blocks along
 * the top edge, too small to count as motion, so a saved picture or a recorded
 * frame tells which frame of the footage it is.
 */
bool writeIndexedVideo(const QString& fileName)
{
    // Returns false if the writer cannot open, which initTestCase turns into a failure before any
    // test runs.
    cv::VideoWriter writer(fileName.toStdString(), cv::CAP_OPENCV_MJPEG,
        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, cv::Size(320, 240));
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frameCount; ++i) {
        // Every frame starts as the same dark grey, so only the square and the index blocks change
        // from frame to frame.
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(40, 40, 40));
        // The square covers columns 80 to 239 and rows 60 to 179, a quarter of the frame, and
        // includes the centre pixel that showsSquare samples.
        if (squareShown(i))
            cv::rectangle(frame, cv::Rect(80, 60, 160, 120), cv::Scalar(255, 255, 255), cv::FILLED);
        // Bit b is drawn in columns 16b to 16b+15 of rows 0 to 7, white for 1; frame 50, which is
        // 110010 in binary, gets white blocks 1, 4 and 5.
        for (int bit = 0; bit < indexBits; ++bit) {
            const cv::Scalar colour
                = (i >> bit) & 1 ? cv::Scalar(255, 255, 255) : cv::Scalar(0, 0, 0);
            cv::rectangle(frame, cv::Rect(bit * 16, 0, 16, 8), colour, cv::FILLED);
        }
        writer.write(frame);
    }
    return true;
}

// Reads the centre pixel of each block (x = 16b+8, y = 4), away from the block borders that MJPEG
// compression blurs, and counts grey above 128 as a 1.
int indexOf(const QImage& picture)
{
    int index = 0;
    for (int bit = 0; bit < indexBits; ++bit) {
        if (qGray(picture.pixel(bit * 16 + 8, 4)) > 128)
            index |= 1 << bit;
    }
    return index;
}

QImage toImage(const cv::Mat& bgr)
{
    cv::Mat rgb;
    cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
    // The QImage only wraps rgb's buffer, which is freed on return, so copy() gives it its own
    // pixels.
    return QImage(rgb.data, rgb.cols, rgb.rows, int(rgb.step), QImage::Format_RGB888).copy();
}

bool showsSquare(const QImage& picture)
{
    // The centre lies inside the square; a threshold of 200 separates white (255) from the grey
    // background (40).
    return qGray(picture.pixel(160, 120)) > 200;
}

/** Keeps one processor core busy while it exists. */
class BusyCore
{
public:
    BusyCore()
    {
        // The shell loop never ends by itself; waiting for it to start makes sure the load is
        // already running when the program under test starts.
        process.start(
            QStringLiteral("sh"), { QStringLiteral("-c"), QStringLiteral("while :; do :; done") });
        process.waitForStarted();
    }
    ~BusyCore()
    {
        // Killing the loop and waiting for it keeps it from outliving the test row that created
        // it.
        process.kill();
        process.waitForFinished();
    }

private:
    QProcess process;
};

} // namespace

/** Analysing a video file as fast as possible gives what playing it in real time would. */
class TestFootage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void picturesShowTheFramesThatMoved_data();
    void picturesShowTheFramesThatMoved();
    void recordingCoversFootageAfterLastMotion_data();
    void recordingCoversFootageAfterLastMotion();
    void folderNamedLikeAProtocolIsAFolder();
    void recordingKeepsTheFootagesSound();

private:
    // Holds the generated videos for every test function, and is removed together with the test
    // object.
    QTemporaryDir media;
    QString video;
};

void TestFootage::initTestCase()
{
    // initTestCase runs once before all test functions, so each of them reads this same
    // indexed.avi.
    video = media.filePath(QStringLiteral("indexed.avi"));
    QVERIFY(writeIndexedVideo(video));
}

void TestFootage::picturesShowTheFramesThatMoved_data()
{
    QTest::addColumn<bool>("busy");
    QTest::newRow("idle machine") << false;
    // Runs the idle case a second time, so a result that changes from one run to the next is more
    // likely to show.
    QTest::newRow("again") << false;
    QTest::newRow("other core busy") << true;
}

void TestFootage::picturesShowTheFramesThatMoved()
{
    QFETCH(bool, busy);
    // Kept until the function ends, so the core stays busy for the whole run of the program.
    std::unique_ptr<BusyCore> load;
    if (busy)
        load = std::make_unique<BusyCore>();

    ProgramRunner runner;
    QTemporaryDir folder;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
        QStringLiteral("--source"), video, QStringLiteral("--path"), folder.path() });
    QCOMPARE(result.exitCode, 0);

    QList<int> frames;
    const QStringList files
        = QDir(folder.path()).entryList({ QStringLiteral("*.png") }, QDir::Files, QDir::Name);
    for (const QString& file : files) {
        const QImage picture(QDir(folder.path()).filePath(file));
        // Every saved picture must show the square; the file name is printed in the failure
        // message.
        QVERIFY2(showsSquare(picture), qPrintable(file));
        frames << indexOf(picture);
    }
    std::sort(frames.begin(), frames.end());
    // Passes only with exactly one picture per appearance, taken at its first frame (50, 120,
    // 200); a picture of frame 51, or a square with no picture, fails.
    QCOMPARE(frames, squareAt);
}

void TestFootage::recordingCoversFootageAfterLastMotion_data()
{
    QTest::addColumn<bool>("busy");
    QTest::addColumn<QString>("format");
    QTest::newRow("idle machine") << false << "avi";
    QTest::newRow("again") << false << "avi";
    QTest::newRow("other core busy") << true << "avi";
    // A file waits for the H.264 encoder on its own thread instead of losing frames to it.
    QTest::newRow("mp4") << false << "mp4";
    QTest::newRow("mp4, other core busy") << true << "mp4";
}

void TestFootage::recordingCoversFootageAfterLastMotion()
{
    QFETCH(bool, busy);
    QFETCH(QString, format);
    std::unique_ptr<BusyCore> load;
    if (busy)
        load = std::make_unique<BusyCore>();

    ProgramRunner runner;
    // With this setting false, the run is expected to leave exactly one vid* recording.
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    QTemporaryDir folder;
    const ProgramRunner::Result result
        = runner.run({ QStringLiteral("--spy"), QStringLiteral("--source"), video,
            QStringLiteral("--path"), folder.path(), QStringLiteral("--format"), format });
    QCOMPARE(result.exitCode, 0);

    const QStringList files
        = QDir(folder.path()).entryList({ QStringLiteral("vid*.") + format }, QDir::Files);
    QCOMPARE(files.size(), 1);
    cv::VideoCapture recording(
        QDir(folder.path()).filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(recording.isOpened());
    QCOMPARE(recording.get(cv::CAP_PROP_FPS), fps);

    // From the frame of the first motion up to 15 s of footage after the last one.
    const int first = squareAt.first();
    // first = 50 and end = 200 + 150 = 350, so 300 frames are expected, with indices 50 to 349 in
    // order.
    const int end = squareAt.last() + int(15 * fps);
    int count = 0;
    cv::Mat frame;
    while (recording.read(frame)) {
        const QImage picture = toImage(frame);
        // Consecutive indices show that no frame was dropped, repeated or reordered.
        QCOMPARE(indexOf(picture), first + count);
        ++count;
    }
    QCOMPARE(count, end - first);
}

void TestFootage::recordingKeepsTheFootagesSound()
{
    // The footage with a click the moment each square appears.
    QString clicks;
    // Adds one 10 ms window per square: "+between(t,5,5.01)", then 12 s and 20 s; the leading 0 in
    // the expression keeps the first "+" valid.
    for (int start : squareAt)
        clicks += QStringLiteral("+between(t,%1,%2)").arg(start / fps).arg(start / fps + 0.01);
    const QString withSound = media.filePath(QStringLiteral("indexed-with-sound.mkv"));
    QProcess mux;
    // The video stream is copied unchanged, and an AAC track is added: a 1 kHz sine at amplitude
    // 0.8 that sounds only inside the windows, lasting 40 s.
    mux.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"),
            video, QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("aevalsrc=exprs='(0%1)*0.8*sin(2*PI*1000*t)':s=44100:d=%2")
                .arg(clicks)
                .arg(frameCount / fps),
            QStringLiteral("-c:v"), QStringLiteral("copy"), QStringLiteral("-c:a"),
            QStringLiteral("aac"), withSound });
    QVERIFY(mux.waitForFinished(60000) && mux.exitCode() == 0);

    ProgramRunner runner;
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    QTemporaryDir folder;
    const ProgramRunner::Result result = runner.run(
        { QStringLiteral("--spy"), QStringLiteral("--source"), withSound, QStringLiteral("--path"),
            folder.path(), QStringLiteral("--format"), QStringLiteral("mp4") });
    QCOMPARE(result.exitCode, 0);
    const QStringList files
        = QDir(folder.path()).entryList({ QStringLiteral("vid*.mp4") }, QDir::Files);
    QCOMPARE(files.size(), 1);
    const QString recording = QDir(folder.path()).filePath(files.first());

    // Its sound, as a player plays it: one channel of floats at 48 kHz.
    QProcess decode;
    decode.start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), recording,
            QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-ac"),
            QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("48000"),
            QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-") });
    QVERIFY(decode.waitForFinished(60000) && decode.exitCode() == 0);
    const QByteArray raw = decode.readAllStandardOutput();
    // Integer division drops any trailing partial float.
    std::vector<float> sound(size_t(raw.size()) / sizeof(float));
    std::memcpy(sound.data(), raw.constData(), sound.size() * sizeof(float));
    // As long as its pictures: from the first motion to 15 s after the last.
    const double lasts = (squareAt.last() + 15 * fps - squareAt.first()) / fps;
    QVERIFY2(qAbs(double(sound.size()) / 48000 - lasts) < 0.1,
        qPrintable(QStringLiteral("%1 s of sound").arg(double(sound.size()) / 48000)));
    // Each click where its square shows, within a frame's 40 ms.
    QList<double> heard;
    // A loud sample starts a new click only if it comes more than 0.5 s after the previous loud
    // one, so each 10 ms tone counts once.
    double lastLoud = -1.0;
    for (size_t i = 0; i < sound.size(); ++i) {
        // The threshold of 0.25 lies well below the tone's 0.8 amplitude, leaving margin for
        // losses from AAC coding.
        if (std::fabs(sound[i]) < 0.25)
            continue;
        const double at = double(i) / 48000;
        if (heard.isEmpty() || at - lastLoud > 0.5)
            heard << at;
        lastLoud = at;
    }
    QCOMPARE(heard.size(), squareAt.size());
    for (int i = 0; i < squareAt.size(); ++i) {
        // The recording starts at the first motion, so the squares show at 0, 7 and 15 s into it.
        const double shown = (squareAt.at(i) - squareAt.first()) / fps;
        QVERIFY2(qAbs(heard.at(i) - shown) < 0.04,
            qPrintable(
                QStringLiteral("square at %1 s, click at %2 s").arg(shown).arg(heard.at(i))));
    }
}

void TestFootage::folderNamedLikeAProtocolIsAFolder()
{
    // FFmpeg would take "pipe:1" as standard output, were it not told it is a file.
    ProgramRunner runner;
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    const QDir home(runner.homePath());
    // The test later looks for the recording under home, so the relative path "pipe:1" is expected
    // to resolve against this folder.
    QVERIFY(home.mkdir(QStringLiteral("pipe:1")));
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
        QStringLiteral("--source"), video, QStringLiteral("--path"), QStringLiteral("pipe:1") });
    QCOMPARE(result.exitCode, 0);
    // An AVI file begins with "RIFF", so finding it in the output means the video was written to
    // standard output.
    QVERIFY2(!result.output.contains(QStringLiteral("RIFF")), "the recording went to the output");

    const QDir folder(home.filePath(QStringLiteral("pipe:1")));
    // Hidden files are included, so a dot-named recording is counted as well.
    const QStringList files = folder.entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(files.size(), 1);
    // The program's output must name the file it wrote.
    QVERIFY2(result.output.contains(files.first()), qPrintable(result.output));
    cv::VideoCapture recording(folder.filePath(files.first()).toStdString(), cv::CAP_FFMPEG);
    cv::Mat frame;
    // Reading one frame checks that the file is a playable video, not just an empty file.
    QVERIFY(recording.read(frame));
}

QTEST_GUILESS_MAIN(TestFootage)
#include "tst_footage.moc"
