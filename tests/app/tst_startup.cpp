// SPDX-License-Identifier: GPL-2.0-or-later
#include "programrunner.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>

namespace {

// Runs the program as a child process through ProgramRunner and checks its exit code, console
// output and the files it leaves behind, for the help and version texts, runs without a display or
// camera, argument errors, console spy runs on generated videos, event commands, masks and odd
// settings files. initTestCase writes the shared media once into one temporary folder: a video
// with a moving square, a static one and a named pipe that nobody writes. Every test reads those
// paths, so it needs initTestCase to have passed. Each test builds its own runner and may change
// its environment or stored settings before run, then compares the output either exactly or by
// substring.
bool anyVideoNode()
{
    // Probes /dev/video0 through /dev/video100, 101 names in all; a node numbered above 100 goes
    // unseen and counts as no camera.
    for (int i = 0; i <= 100; ++i) {
        if (QFile::exists(QStringLiteral("/dev/video%1").arg(i)))
            return true;
    }
    return false;
}

} // namespace

// Each slot starts the program afresh; a slot with a _data partner runs once per row that the
// partner adds.
class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void helpListsOptionsInOrder();
    void versionNamesProgram();
    void consoleActionsNeedNoDisplay_data();
    void consoleActionsNeedNoDisplay();
    void windowWithoutDisplayExplains_data();
    void windowWithoutDisplayExplains();
    void missingCamera_data();
    void missingCamera();
    void spyArgumentErrors_data();
    void spyArgumentErrors();
    void spySourceFailingAtItsFirstFrame();
    void spyOnVideoSavesPicturesOnMotion_data();
    void spyOnVideoSavesPicturesOnMotion();
    void spyOnVideoRecordsInVideoMode();
    void spySoundWithoutMp4WarnsAndGoesOn_data();
    void spySoundWithoutMp4WarnsAndGoesOn();
    void spyRefusesAnUnusableMask_data();
    void spyRefusesAnUnusableMask();
    void spyRecordsThePreRollAndRunsTheCommand_data();
    void spyRecordsThePreRollAndRunsTheCommand();
    void spyEndsWithItsSummaryDespiteAHungCommand();
    void spyOnlyReadsTheSettingsFile();
    void consoleShowsOnlyTheProgramsLines_data();
    void consoleShowsOnlyTheProgramsLines();
    void settingsFileThatIsNotAFile_data();
    void settingsFileThatIsNotAFile();

private:
    // Holds the generated videos and the pipe for the whole run; it is removed with the test
    // object, after the last test.
    QTemporaryDir media;
    QString motionVideo;
    QString staticVideo;
};

// Any failure here stops the whole run, which is what every later test needs, since each one reads
// motionVideo, staticVideo or the pipe.
void TestStartup::initTestCase()
{
    QVERIFY(media.isValid());
    motionVideo = media.filePath(QStringLiteral("motion.avi"));
    staticVideo = media.filePath(QStringLiteral("static.avi"));
    // 8 s at 10 fps: a square appears at 3 s and goes at 5 s.
    QVERIFY(writeTestVideo(motionVideo, 80, 30, 50));
    // The same 80 frames with 0 given for both square times; tests use it where the run must save
    // nothing or must merely get past argument checks.
    QVERIFY(writeTestVideo(staticVideo, 80, 0, 0));
    // Nobody ever writes into it: a reader that opens it plainly waits for ever.
    QVERIFY(
        ::mkfifo(QFile::encodeName(media.filePath(QStringLiteral("pipe.png"))).constData(), 0600)
        == 0);
}

// Each expected piece must appear after the end of the previous one, so this checks both that an
// option is present and where it comes in the text.
void TestStartup::helpListsOptionsInOrder()
{
    ProgramRunner runner;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--help") });
    QCOMPARE(result.exitCode, 0);
    // The help text wraps long descriptions; compare with white space folded.
    const QString out = result.output.simplified();
    const QStringList expected = {
        QStringLiteral("-h, --help"),
        QStringLiteral("-v, --version"),
        QStringLiteral("--spy Start motion detector in console spy mode --dev"),
        QStringLiteral("<device> Device address (use with --spy)"),
        QStringLiteral("--path <path>"),
        QStringLiteral("Local path for saving pictures (use with --spy)"),
        QStringLiteral("--threshold <level>"),
        QStringLiteral("Set threshold level for motion detection (use with --spy)"),
        QStringLiteral("--source <file-or-url>"),
        QStringLiteral("Read frames from a video file or stream URL instead of a camera"),
        QStringLiteral("--min-area <percent>"),
        QStringLiteral("Least share of the picture that must change to count as motion"),
        QStringLiteral("--pre-roll <seconds> Begin motion recordings this many seconds before"),
        QStringLiteral("--mask <file> Ignore motion where this picture is black"),
        QStringLiteral("--on-event <command> Run this command with the path of each saved file"),
        QStringLiteral("--on-event-timeout <seconds> Stop an event command, and what it started, "
                       "after this many seconds, 1 to 86400; default 60"),
        QStringLiteral("--max-folder-mb <MB> Remove the oldest saved files beyond this many"),
        QStringLiteral("--format <avi|mp4> Record videos as avi (XVID) or mp4 (H.264"),
        QStringLiteral("--sound Record sound with mp4 videos, from the default microphone or "
                       "from the PulseAudio source given as --sound=SOURCE"),
        QStringLiteral("--ctrl <name=value> Set a control of the camera for this run"),
        QStringLiteral("--wait-for-camera When the camera is unplugged, wait for it to come back"),
        QStringLiteral("--verbose Show the messages of Qt, OpenCV and FFmpeg on the console"),
    };
    // Search start: for example, a piece found at 120 that is 13 characters long makes the next
    // search begin at 133, so a piece listed earlier in the text fails.
    int from = 0;
    for (const QString& piece : expected) {
        const int at = out.indexOf(piece, from);
        QVERIFY2(
            at >= 0, qPrintable(QStringLiteral("missing or out of order: ") + piece + "\n" + out));
        from = at + piece.size();
    }
}

void TestStartup::versionNamesProgram()
{
    ProgramRunner runner;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--version") });
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output.trimmed(), QStringLiteral("zav-videocamera 1.2.2"));
}

// Two display cases times three actions give six rows; the spy row's empty entries at positions 2
// and 4 are filled in by the test itself.
void TestStartup::consoleActionsNeedNoDisplay_data()
{
    QTest::addColumn<QString>("display");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");
    // Nothing listens at :99: a console run must not even try it.
    for (const QString& display : { QString(), QStringLiteral(":99") }) {
        const QString where = display.isEmpty() ? QStringLiteral("no DISPLAY")
                                                : QStringLiteral("DISPLAY that does not answer");
        QTest::addRow("help, %s", qPrintable(where))
            << display << QStringList { QStringLiteral("--help") } << 0 << QStringLiteral("--spy");
        QTest::addRow("version, %s", qPrintable(where))
            << display << QStringList { QStringLiteral("--version") } << 0
            << QStringLiteral("1.2.2");
        QTest::addRow("spy on a video, %s", qPrintable(where))
            << display
            << QStringList { QStringLiteral("--spy"), QStringLiteral("--source"), QString(),
                   QStringLiteral("--path"), QString() }
            << 0 << QStringLiteral("Saved 2 pictures and 0 recordings in ");
    }
}

void TestStartup::consoleActionsNeedNoDisplay()
{
    QFETCH(QString, display);
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    // Only the spy rows have more than one argument; positions 2 and 4 are the empty values after
    // --source and --path.
    if (arguments.size() > 1) {
        arguments[2] = motionVideo;
        arguments[4] = folder.path();
    }

    ProgramRunner runner;
    // DISPLAY is removed first and put back only when the row names one, so the empty row leaves
    // it unset instead of setting it to an empty string.
    runner.environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        runner.environment.insert(QStringLiteral("DISPLAY"), display);
    // Wayland and the Qt platform override are removed as well, so DISPLAY is the only thing that
    // could lead the program to a display.
    runner.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    runner.environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    const ProgramRunner::Result result = runner.run(arguments);
    QVERIFY2(!result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.output.contains(expected), qPrintable(result.output));
    // Matches the "Saved 2 pictures" text expected in the spy row: the pictures must really be on
    // disk, not only reported.
    if (arguments.size() > 1)
        QCOMPARE(QDir(folder.path()).entryList({ QStringLiteral("snapshot__*.png") }).size(), 2);
}

void TestStartup::windowWithoutDisplayExplains_data()
{
    QTest::addColumn<QString>("display");
    QTest::newRow("no DISPLAY") << QString();
    QTest::newRow("DISPLAY that does not answer") << QStringLiteral(":99");
}

// Without a usable display the window mode must fail with exit code 1 and say why, rather than
// crash or hang.
void TestStartup::windowWithoutDisplayExplains()
{
    QFETCH(QString, display);
    ProgramRunner runner;
    runner.environment.remove(QStringLiteral("DISPLAY"));
    if (!display.isEmpty())
        runner.environment.insert(QStringLiteral("DISPLAY"), display);
    runner.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    runner.environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // No arguments at all means the window mode.
    const ProgramRunner::Result result = runner.run({});
    QVERIFY2(!result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.contains(QStringLiteral("needs a graphical display")),
        qPrintable(result.output));
}

// Both rows that carry --spy expect exit code 1; the window row expects 0 even though its spy
// values are invalid.
void TestStartup::missingCamera_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    // Without a camera the console run must not report success; the window mode only informs.
    QTest::newRow("spy") << QStringList { QStringLiteral("--spy") } << 1;
    // ZAV_PROGRAM is a file that exists but is not a camera, so the run still has no camera to
    // open.
    QTest::newRow("spy with an existing --dev file") << QStringList { QStringLiteral("--spy"),
        QStringLiteral("--dev"), QStringLiteral(ZAV_PROGRAM) }
                                                     << 1;
    // The spy options are ignored without --spy, bad values included.
    QTest::newRow("window with ignored spy options") << QStringList { QStringLiteral("--threshold"),
        QStringLiteral("abc"), QStringLiteral("--path"), QStringLiteral("/nonexistent"),
        QStringLiteral("--dev"), QStringLiteral("/nonexistent") }
                                                     << 0;
}

void TestStartup::missingCamera()
{
    // On a machine with any video node the message below would not come, so the test is skipped
    // rather than failed.
    if (anyVideoNode())
        QSKIP("this machine has a video device node");
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    ProgramRunner runner;
    const ProgramRunner::Result result = runner.run(arguments);
    // Checked first, since the exit code of a run that was cut off says nothing.
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, exitCode);
    // Exact comparison: the message must be the only output, without any library warnings.
    QCOMPARE(result.output, QStringLiteral("Videocameras are not installed!\n"));
}

// An empty string in these lists stands for the static video; the test replaces it, so each row
// gets past the source check to the error it names.
void TestStartup::spyArgumentErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    const QString spy = QStringLiteral("--spy");
    const QString source = QStringLiteral("--source");
    QTest::newRow("missing --path folder") << QStringList { spy, source, QString(),
        QStringLiteral("--path"), QStringLiteral("/nonexistent/folder") }
                                           << QStringLiteral("Specified path is not exist.\n");
    QTest::newRow("--path a file") << QStringList { spy, source, QString(),
        QStringLiteral("--path"), QStringLiteral(ZAV_PROGRAM) }
                                   << QStringLiteral("%1 is not a folder.\n").arg(ZAV_PROGRAM);
    // The kernel's folders answer "no such file" to a new file.
    QTest::newRow("--path /proc") << QStringList { spy, source, QString(), QStringLiteral("--path"),
        QStringLiteral("/proc") }
                                  << QStringLiteral(
                                         "Cannot write into /proc: its file system takes no new "
                                         "files.\n");
    QTest::newRow("threshold not a number") << QStringList {
        spy, source, QString(), QStringLiteral("--threshold"), QStringLiteral("abc")
    } << QStringLiteral("Threshold level \"abc\" is not a whole number.\n");
    QTest::newRow("threshold with a fraction") << QStringList {
        spy, source, QString(), QStringLiteral("--threshold"), QStringLiteral("2.5")
    } << QStringLiteral("Threshold level \"2.5\" is not a whole number.\n");
    QTest::newRow("threshold below the range") << QStringList {
        spy, source, QString(), QStringLiteral("--threshold"), QStringLiteral("0")
    } << QStringLiteral("Threshold level 0 is out of range; use 1 to 254.\n");
    // Both the threshold and the folder are wrong here; only the threshold message may appear,
    // which fixes the order of the checks.
    QTest::newRow("level is checked before the folder")
        << QStringList { spy, source, QString(), QStringLiteral("--threshold"), QStringLiteral("x"),
               QStringLiteral("--path"), QStringLiteral("/nonexistent") }
        << QStringLiteral("Threshold level \"x\" is not a whole number.\n");
    // Three rows: 0 is below the range, 101 is above it and "x" is not a number, and all three
    // give the same message.
    for (const QString& area : { QStringLiteral("0"), QStringLiteral("101"), QStringLiteral("x") })
        QTest::addRow("minimum area %s", qPrintable(area))
            << QStringList { spy, source, QString(), QStringLiteral("--min-area"), area }
            << QStringLiteral("Minimum moving area \"%1\" is not a percentage from 0.1 to 100.\n")
                   .arg(area);
    QTest::newRow("camera control without its value") << QStringList {
        spy, source, QString(), QStringLiteral("--ctrl"), QStringLiteral("brightness")
    } << QStringLiteral("--ctrl \"brightness\" is not name=value, such as brightness=140.\n");
    QTest::newRow("camera control that is not a number") << QStringList {
        spy, source, QString(), QStringLiteral("--ctrl"), QStringLiteral("brightness=140"),
        QStringLiteral("--ctrl"), QStringLiteral("gain=high")
    } << QStringLiteral("--ctrl gain: \"high\" is not a whole number.\n");
    QTest::newRow("source that cannot be opened")
        << QStringList { spy, source, QStringLiteral("/nonexistent/video.avi"),
               QStringLiteral("--path"), QStringLiteral(".") }
        << QStringLiteral("Cannot open the video source \"/nonexistent/video.avi\".\n");
    // These two messages carry no trailing newline, since the test looks for them anywhere in the
    // output.
    QTest::newRow("option without its value") << QStringList { spy,
        QStringLiteral("--threshold") } << QStringLiteral("Missing value after '--threshold'.");
    QTest::newRow("unknown option") << QStringList { QStringLiteral("--frobnicate") }
                                    << QStringLiteral("Unknown option 'frobnicate'.");
}

void TestStartup::spyArgumentErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    // "^$" matches only an empty string, so only the placeholder entries become the static video;
    // a row with no empty entry is left as it is.
    arguments.replaceInStrings(QRegularExpression(QStringLiteral("^$")), staticVideo);
    ProgramRunner runner;
    const ProgramRunner::Result result = runner.run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    // A substring check, because the parser's own text may come with more around it.
    QVERIFY2(result.output.contains(message), qPrintable(result.output));
}

void TestStartup::spySourceFailingAtItsFirstFrame()
{
    // Opens, but has no frame to read: the worker reports a device error. Without
    // a display no box may wait for an answer, and the run must not count as success.
    const QString empty = media.filePath(QStringLiteral("empty.avi"));
    // Zero frames: the file opens, but the first read fails.
    QVERIFY(writeTestVideo(empty, 0, 0, 0));
    ProgramRunner runner;
    // Limited to 20 s, so a run that waits for an answer is reported through finished instead of
    // blocking the suite.
    const ProgramRunner::Result result
        = runner.run({ QStringLiteral("--spy"), QStringLiteral("--source"), empty,
                         QStringLiteral("--path"), QStringLiteral(".") },
            20000);
    QVERIFY2(result.finished, "the program waited instead of ending");
    QCOMPARE(result.exitCode, 1);
    QVERIFY2(result.output.startsWith(QStringLiteral("Error accessing videodevice\n")),
        qPrintable(result.output));
}

void TestStartup::spyOnVideoSavesPicturesOnMotion_data()
{
    QTest::addColumn<bool>("withMotion");
    QTest::newRow("square appears and goes") << true;
    QTest::newRow("static scene") << false;
}

// In the motion row every saved name must fall within the square's three to five seconds; in the
// static row nothing may be saved.
void TestStartup::spyOnVideoSavesPicturesOnMotion()
{
    QFETCH(bool, withMotion);
    ProgramRunner runner;
    // Two runs into two empty folders: a file is named by its own time, not by
    // the time of the analysis, so both give the same names.
    QStringList namesOfRuns[2];
    // The same runner is used for both runs; only the picture folder is new each time.
    for (QStringList& files : namesOfRuns) {
        QTemporaryDir pictures;
        const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
            QStringLiteral("--source"), withMotion ? motionVideo : staticVideo,
            QStringLiteral("--path"), pictures.path() });
        QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
        QCOMPARE(result.exitCode, 0);

        // Sorted by name, so the expected event lines follow the order in which the files are
        // listed and the lists of the two runs compare element by element.
        files = QDir(pictures.path()).entryList(QDir::Files, QDir::Name);
        // The square shows from 3 s to 5 s of the footage.
        static const QRegularExpression name(
            QStringLiteral("^snapshot__0000_00_00__00_00_0([3-5])_(\\d{3})\\.png$"));
        QString expected;
        for (const QString& file : qAsConst(files)) {
            // The first group captures the second, 3 to 5, and the second group captures the
            // three-digit millisecond part of the name.
            const QRegularExpressionMatch match = name.match(file);
            QVERIFY2(match.hasMatch(), qPrintable(file));
            // The event list: the time in the footage, the file, and what moved:
            // the square, a quarter of the picture, as it comes or goes.
            expected += QStringLiteral("00:00:0%1.%2 %3  moved 25.0% at 80,60 160x120\n")
                            .arg(match.captured(1), match.captured(2), file);
        }
        if (withMotion)
            QVERIFY2(!files.isEmpty(), qPrintable(result.output));
        else
            QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char(' '))));
        // The summary is always the last line, and it names the absolute path of the folder even
        // when a relative one was given.
        expected += QStringLiteral("Saved %1 pictures and 0 recordings in %2\n")
                        .arg(files.size())
                        .arg(QFileInfo(pictures.path()).absoluteFilePath());
        // Redirected, so no progress line either.
        QCOMPARE(result.output, expected);
    }
    // Equal names across the two runs show that the names come from the time within the footage.
    QCOMPARE(namesOfRuns[1], namesOfRuns[0]);
}

void TestStartup::spyOnVideoRecordsInVideoMode()
{
    ProgramRunner runner;
    // False turns the run from pictures into recordings.
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    QTemporaryDir folder;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
        QStringLiteral("--source"), motionVideo, QStringLiteral("--path"), folder.path() });
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);

    // Recordings go to the spy folder, not the working directory.
    const QStringList videos
        = QDir(folder.path()).entryList({ QStringLiteral("vid*.avi") }, QDir::Files);
    QCOMPARE(videos.size(), 1);
    // Named by the footage's own time: the square shows at 3 s.
    QCOMPARE(videos.first(), QStringLiteral("vid0000T000003.avi"));
    QVERIFY2(result.output.startsWith(QStringLiteral("00:00:03 vid0000T000003.avi\n")),
        qPrintable(result.output));
    // The runner's home folder is presumably where a working directory would put recordings; none
    // may appear there.
    QVERIFY(
        QDir(runner.homePath()).entryList({ QStringLiteral("vid*.avi") }, QDir::Files).isEmpty());
    QVERIFY2(result.output.contains(QStringLiteral("0 pictures and 1 recordings")),
        qPrintable(result.output));

    // The recording is opened with the FFmpeg backend to check that it is readable, and its first
    // frame must be 320x240.
    cv::VideoCapture check(
        QDir(folder.path()).filePath(videos.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(check.isOpened());
    cv::Mat frame;
    QVERIFY(check.read(frame));
    QCOMPARE(frame.cols, 320);
    QCOMPARE(frame.rows, 240);
}

void TestStartup::spySoundWithoutMp4WarnsAndGoesOn_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("warned");
    const QString sound = QStringLiteral("--sound");
    const QString format = QStringLiteral("--format");
    // A warning is expected whenever the format is avi, whether it was given explicitly or left at
    // the default.
    QTest::newRow("--format avi") << QStringList { format, QStringLiteral("avi"), sound } << true;
    QTest::newRow("avi by default, a source named after =")
        << QStringList { QStringLiteral("--sound=alsa_input.usb-cam") } << true;
    // Here --sound takes the next word as its source, and mp4 makes the warning unnecessary.
    QTest::newRow("--format mp4, a source named by the next word") << QStringList { sound,
        QStringLiteral("alsa_input.usb-cam"), format, QStringLiteral("mp4") }
                                                                   << false;
}

void TestStartup::spySoundWithoutMp4WarnsAndGoesOn()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, warned);
    ProgramRunner runner;
    QTemporaryDir folder;
    const ProgramRunner::Result result
        = runner.run(QStringList { QStringLiteral("--spy"), QStringLiteral("--source"), staticVideo,
                         QStringLiteral("--path"), folder.path() }
            + arguments);
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);
    // Said once, before the run, which goes on to its end.
    const QString warning = warned
        ? QStringLiteral("Sound is recorded in MP4 only; recording without sound (add --format "
                         "mp4 to record it).\n")
        : QString();
    // Exact comparison: at most one warning line, then the summary; the static video saves
    // nothing.
    QCOMPARE(result.output,
        warning
            + QStringLiteral("Saved 0 pictures and 0 recordings in %1\n")
                  .arg(QFileInfo(folder.path()).absoluteFilePath()));
}

void TestStartup::spyRefusesAnUnusableMask_data()
{
    // True puts the mask path into the stored settings; false passes it with --mask.
    QTest::addColumn<bool>("stored"); // in the settings rather than on the command line
    QTest::addColumn<QString>("name"); // in the media folder
    QTest::addColumn<QString>("reason");
    QTest::newRow("--mask missing")
        << false << QStringLiteral("missing.png") << QStringLiteral("No such file or directory");
    QTest::newRow("--mask not a picture") << false << QStringLiteral("motion.avi")
                                          << QStringLiteral("it is not a picture OpenCV can read");
    QTest::newRow("stored mask missing")
        << true << QStringLiteral("missing.png") << QStringLiteral("No such file or directory");
    // Opening this pipe for reading would wait for ever, so the refusal must come from looking at
    // the file's kind without reading it.
    QTest::newRow("--mask a named pipe")
        << false << QStringLiteral("pipe.png") << QStringLiteral("it is not a regular file");
    QTest::newRow("stored mask a named pipe")
        << true << QStringLiteral("pipe.png") << QStringLiteral("it is not a regular file");
}

void TestStartup::spyRefusesAnUnusableMask()
{
    QFETCH(bool, stored);
    QFETCH(QString, name);
    QFETCH(QString, reason);
    const QString mask = media.filePath(name);
    QTemporaryDir folder;
    ProgramRunner runner;
    QStringList arguments { QStringLiteral("--spy"), QStringLiteral("--source"), motionVideo,
        QStringLiteral("--path"), folder.path() };
    // A stored mask must be refused with the same message as one given on the command line.
    if (stored)
        runner.setSetting(QStringLiteral("motion_mask"), mask);
    else
        arguments << QStringLiteral("--mask") << mask;

    const ProgramRunner::Result result = runner.run(arguments);
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(
        result.output, QStringLiteral("Cannot use the motion mask \"%1\": %2\n").arg(mask, reason));
    // Refused before the run: the motion in the video saved nothing.
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList());
}

// At 10 fps the recording lasts to the end at 8 s: from 3 s that is 5 s, or 50 frames, and with 2
// s of pre-roll it starts at 1 s, giving 70 frames.
void TestStartup::spyRecordsThePreRollAndRunsTheCommand_data()
{
    QTest::addColumn<QString>("preRoll");
    QTest::addColumn<int>("frames");
    // The square appears at 3 s, and the recording runs to the end at 8 s.
    QTest::newRow("no pre-roll: from the motion") << QStringLiteral("0") << 50;
    QTest::newRow("2 s of pre-roll: from 1 s") << QStringLiteral("2") << 70;
}

void TestStartup::spyRecordsThePreRollAndRunsTheCommand()
{
    QFETCH(QString, preRoll);
    QFETCH(int, frames);
    QTemporaryDir folder;
    QTemporaryDir scripts;
    const QString log = scripts.filePath(QStringLiteral("events.log"));
    // The space in the name checks that the quoted command is passed on as one word.
    const QString script = scripts.filePath(QStringLiteral("log event.sh"));
    QFile file(script);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The script appends its second argument, the saved file's path, and then a line naming the
    // two environment variables as the command sees them.
    file.write(
        "#!/bin/sh\necho \"$2\" >> \"$1\"\n"
        "echo \"platform ${QT_QPA_PLATFORM-unset}, FFmpeg log ${OPENCV_FFMPEG_LOGLEVEL-unset}\" "
        ">> \"$1\"\n");
    file.close();
    // The script must be executable, since the command line starts it directly and not through a
    // shell.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ProgramRunner runner;
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    // The console sets both for itself; the user's command gets the user's environment.
    runner.environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // If these were still set here, the "unset" expected below could not tell the program's own
    // values from the user's.
    runner.environment.remove(QStringLiteral("OPENCV_FFMPEG_LOGLEVEL"));
    const ProgramRunner::Result result
        = runner.run({ QStringLiteral("--spy"), QStringLiteral("--source"), motionVideo,
            QStringLiteral("--path"), folder.path(), QStringLiteral("--pre-roll"), preRoll,
            QStringLiteral("--on-event"), QStringLiteral("\"%1\" \"%2\"").arg(script, log) });
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.output.contains(QStringLiteral("0 pictures and 1 recordings")),
        qPrintable(result.output));

    const QStringList videos
        = QDir(folder.path()).entryList({ QStringLiteral("vid*.avi") }, QDir::Files);
    QCOMPARE(videos.size(), 1);
    const QString video = QDir(folder.path()).filePath(videos.first());
    cv::VideoCapture check(video.toStdString(), cv::CAP_FFMPEG);
    int count = 0;
    cv::Mat frame;
    // Counts every frame that can be read, so the count reflects the pre-roll.
    while (check.read(frame))
        ++count;
    QCOMPARE(count, frames);
    // The command ran once, with the recording's full path, before the program ended.
    QFile events(log);
    QVERIFY(events.open(QIODevice::ReadOnly));
    // Exactly one path line and one environment line: the command ran once and saw neither
    // variable.
    QCOMPARE(QString::fromLocal8Bit(events.readAll()),
        video + QStringLiteral("\nplatform unset, FFmpeg log unset\n"));
}

namespace {

// Gives an empty array when the file cannot be opened, as happens for a process that has already
// gone.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestStartup::spyEndsWithItsSummaryDespiteAHungCommand()
{
    QTemporaryDir folder;
    QTemporaryDir scripts;
    const QString started = scripts.filePath(QStringLiteral("started"));
    const QString hang = scripts.filePath(QStringLiteral("hang.sh"));
    QFile file(hang);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // It starts a child of its own, and both would wait for ever.
    file.write("#!/bin/sh\nsleep 100000 &\necho $! >> \"$1\"\nwait\n");
    file.close();
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    ProgramRunner runner;
    // A 1 s timeout makes the program stop the script and its child long before the sleep would
    // end.
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
        QStringLiteral("--source"), motionVideo, QStringLiteral("--path"), folder.path(),
        QStringLiteral("--on-event"), QStringLiteral("\"%1\" \"%2\"").arg(hang, started),
        QStringLiteral("--on-event-timeout"), QStringLiteral("1") });
    QVERIFY2(result.finished && result.exitCode == 0, qPrintable(result.output));
    QVERIFY2(result.output.contains(QStringLiteral("it ran longer than 1 s and was stopped")),
        qPrintable(result.output));
    // The run goes on after the stopped command and still saves both pictures.
    QVERIFY2(result.output.contains(QStringLiteral("Saved 2 pictures and 0 recordings")),
        qPrintable(result.output));
    QFile children(started);
    QVERIFY(children.open(QIODevice::ReadOnly));
    // Splitting on the final newline leaves an empty last piece, which is skipped.
    for (const QByteArray& id : children.readAll().split('\n')) {
        if (id.isEmpty())
            continue;
        // Gone, or a zombie left for whoever adopted it.
        const QString stat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(id));
        // Polls until the process's stat file is gone or its state field after the command name
        // reads Z, or until QTRY's timeout.
        QTRY_VERIFY2(!QFile::exists(stat) || readAll(stat).contains(") Z "), id.constData());
    }
}

void TestStartup::spyOnlyReadsTheSettingsFile()
{
    ProgramRunner runner;
    // The settings file under the runner's home path; the folders above it are created, since
    // nothing exists there yet.
    const QString store = runner.homePath() + QStringLiteral("/config/zav/zav-videocamera.conf");
    QVERIFY(QDir().mkpath(QFileInfo(store).path()));
    // Written by hand, the way QSettings itself would never write it.
    const QByteArray contents = "; notes on the camera by the door\n"
                                "[General]\n"
                                "image_capture_mode = false\n"
                                "a_key_of_a_later_version=1\n";
    {
        QFile file(store);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    // Listing taken before the run, so any file the program creates next to the settings, such as
    // a temporary or lock file, would show up as a difference.
    const QStringList before = QDir(QFileInfo(store).path()).entryList(QDir::Files);

    QTemporaryDir folder;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
        QStringLiteral("--source"), motionVideo, QStringLiteral("--path"), folder.path() });
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);
    // The file was read: it asked for video instead of pictures.
    QVERIFY2(result.output.contains(QStringLiteral("0 pictures and 1 recordings")),
        qPrintable(result.output));

    QFile file(store);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Byte for byte: the comment, the spaces around "=" and the unknown key all survive the run.
    QCOMPARE(file.readAll(), contents);
    QCOMPARE(QDir(QFileInfo(store).path()).entryList(QDir::Files), before);
}

void TestStartup::settingsFileThatIsNotAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("spy");
    const QString application = QStringLiteral("zav/zav-videocamera.conf");
    QTest::newRow("named pipe, spy") << QStringLiteral("pipe") << application << true;
    QTest::newRow("named pipe, window") << QStringLiteral("pipe") << application << false;
    // The organization-level file is checked too, not only the application's own file.
    QTest::newRow("organization's file a named pipe")
        << QStringLiteral("pipe") << QStringLiteral("zav.conf") << true;
    // Only one folder row; the folder case runs in spy mode only.
    QTest::newRow("folder") << QStringLiteral("folder") << application << true;
}

void TestStartup::settingsFileThatIsNotAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, file);
    QFETCH(bool, spy);
    ProgramRunner runner;
    const QString store = runner.homePath() + QStringLiteral("/config/") + file;
    QVERIFY(QDir().mkpath(QFileInfo(store).path()));
    // Creates either a named pipe or a folder at the very place of the settings file.
    if (kind == QLatin1String("pipe"))
        QCOMPARE(::mkfifo(QFile::encodeName(store).constData(), 0600), 0);
    else
        QVERIFY(QDir().mkpath(store));

    QTemporaryDir folder;
    const QStringList arguments = spy ? QStringList { QStringLiteral("--spy"),
        QStringLiteral("--source"), motionVideo, QStringLiteral("--path"), folder.path() }
                                      : QStringList();
    // Reading a pipe that nobody writes would wait for ever.
    const ProgramRunner::Result result = runner.run(arguments, 20000);
    QVERIFY2(result.finished, "the program waited on the settings file");
    QCOMPARE(result.exitCode, 1);
    // Exit code 1 and this single line, for the pipe, for the folder and in both modes.
    QCOMPARE(
        result.output, QStringLiteral("The settings file %1 is not a regular file.\n").arg(store));
}

void TestStartup::consoleShowsOnlyTheProgramsLines_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QString>("badSetting");
    QTest::newRow("quiet") << false << QString();
    // The verbose row checks that the same library messages do come through once they are asked
    // for.
    QTest::newRow("verbose") << true << QString();
    // A warning of the program's own is not Qt's chatter.
    QTest::newRow("quiet, bad value in the settings") << false << QStringLiteral("limit_fps");
    // Reported once, when the store is opened, and not again when settings are read.
    QTest::newRow("quiet, unknown key in the settings")
        << false << QStringLiteral("a_key_of_a_later_version");
}

void TestStartup::consoleShowsOnlyTheProgramsLines()
{
    QFETCH(bool, verbose);
    QFETCH(QString, badSetting);

    // The last frame cut short: FFmpeg's decoder complains about it.
    const QString damaged = media.filePath(QStringLiteral("damaged.avi"));
    // A copy left by an earlier row is removed, since QFile::copy does not overwrite an existing
    // file.
    QFile::remove(damaged);
    QVERIFY(QFile::copy(motionVideo, damaged));
    {
        QFile file(damaged);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray data = file.readAll();
        // The last occurrence of this byte marker; the file is cut 200 bytes after it, so the
        // final frame is incomplete.
        const int lastPicture = data.lastIndexOf(QByteArray("\xff\xd8\xff"));
        QVERIFY(lastPicture > 0);
        QVERIFY(file.resize(lastPicture + 200));
    }

    ProgramRunner runner;
    // Qt warns about a missing runtime folder whenever anything asks for it.
    runner.environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    if (!badSetting.isEmpty())
        runner.setSetting(badSetting, QStringLiteral("fast"));
    QTemporaryDir folder;
    QStringList arguments { QStringLiteral("--spy"), QStringLiteral("--source"), damaged,
        QStringLiteral("--path"), folder.path() };
    if (verbose)
        arguments << QStringLiteral("--verbose");
    const ProgramRunner::Result result = runner.run(arguments);
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);

    QStringList lines = result.output.split(QLatin1Char('\n'));
    // The output ends with a newline, so the last piece of the split must be empty.
    QCOMPARE(lines.takeLast(), QString());
    // The program's event lines, one per saved picture, are its own.
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                    [](const QString& line) {
                        return line.contains(QRegularExpression(
                            QStringLiteral("^\\d{2}:\\d{2}:\\d{2}\\.\\d{3} snapshot__")));
                    }),
        lines.end());
    const QRegularExpression summary(
        QStringLiteral("^Saved \\d+ pictures and 0 recordings in %1$")
            .arg(QRegularExpression::escape(QFileInfo(folder.path()).absoluteFilePath())));
    // Once the event lines are gone, the summary must be the last line left.
    QVERIFY2(
        !lines.isEmpty() && summary.match(lines.takeLast()).hasMatch(), qPrintable(result.output));
    if (!badSetting.isEmpty()) {
        // Exactly one line remains besides the summary, and it is the program's own warning about
        // the named key.
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().startsWith(QStringLiteral("Setting \"%1\" in ").arg(badSetting)),
            qPrintable(result.output));
    } else if (verbose) {
        // The same run, with the libraries' messages let through.
        const QString all = lines.join(QLatin1Char('\n'));
        QVERIFY2(all.contains(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set")),
            qPrintable(result.output));
        // Matches the "[name @ 0x...]" prefix of FFmpeg's log lines, from the damaged last frame.
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("\\[\\w+ @ 0x[0-9a-f]+\\] "))),
            qPrintable(result.output));
    } else {
        // Quiet and with good settings, the event lines and the summary are all that may be
        // printed.
        QVERIFY2(lines.isEmpty(), qPrintable(result.output));
    }
}

// Runs the tests without a GUI application, since every check here starts the program as a
// separate process.
QTEST_GUILESS_MAIN(TestStartup)
#include "tst_startup.moc"
