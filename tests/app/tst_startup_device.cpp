// SPDX-License-Identifier: GPL-2.0-or-later
#include "programrunner.h"
#include "virtualcamera.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <opencv2/videoio.hpp>
#include <optional>

/** The program against a real V4L2 driver (the virtual camera of the CI's VM). */
class TestStartupOnDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void spyRunsUntilTerminated_data();
    void spyRunsUntilTerminated();
    void terminatedRecordingIsComplete();
    void secondInstanceIsRefused();
    void spyDeviceErrors_data();
    void spyDeviceErrors();
    void spyWithoutDefaultDevice();
    void spyOnAFullOrReadOnlyDisk_data();
    void spyOnAFullOrReadOnlyDisk();

private:
    /**
     * Sends SIGTERM to @p process once @p ready holds, and waits for its end.
     * The VM may take half a minute to start the program: a signal sent
     * before it runs its first line would end it the default way.
     */
    static void terminateWhen(QProcess& process, const std::function<bool()>& ready);

    std::optional<int> movementBefore;
};

void TestStartupOnDevice::initTestCase()
{
    if (!QFile::exists(QStringLiteral("/dev/video0")))
        QSKIP("needs /dev/video0");
    // The tests need motion: a moving picture on the virtual camera, something
    // moving before a real one.
    movementBefore = raiseControl(movementControl);
}

void TestStartupOnDevice::cleanupTestCase()
{
    if (movementBefore)
        setControl(movementControl, *movementBefore);
}

void TestStartupOnDevice::spyOnAFullOrReadOnlyDisk_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    // The noise clip gives three pictures of about 430 KB: only the first fits.
    QTest::newRow("full") << QStringLiteral("size=600k") << 2
                          << QStringLiteral(
                                 "Saved 1 pictures and 0 recordings in %1; 2 saves failed: No "
                                 "space left on device\n");
    QTest::newRow("read-only") << QStringLiteral("ro,size=1m") << 1
                               << QStringLiteral("Cannot save into %1: The folder is not "
                                                 "writable: Read-only file system\n");
}

void TestStartupOnDevice::spyOnAFullOrReadOnlyDisk()
{
    QFETCH(QString, options);
    QFETCH(int, exitCode);
    QFETCH(QString, expected);

    // 4 s of noise in the left part of the picture at 10 fps: it moves all the
    // time, so every interval brings a picture that PNG cannot make small. The
    // rest stays still: noise all over would be a noisy camera, not motion.
    QTemporaryDir media;
    const QString video = media.filePath(QStringLiteral("noise.avi"));
    {
        cv::VideoWriter writer(video.toStdString(), cv::CAP_OPENCV_MJPEG,
            cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(640, 480));
        QVERIFY(writer.isOpened());
        cv::RNG random(7);
        cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(60, 60, 60));
        cv::Mat moving = frame(cv::Rect(0, 0, 288, 480));
        for (int i = 0; i < 40; ++i) {
            random.fill(moving, cv::RNG::UNIFORM, 0, 256);
            writer.write(frame);
        }
    }

    // A real small disk: the VM runs as root and may mount one.
    QTemporaryDir mountPoint;
    QCOMPARE(QProcess::execute(QStringLiteral("mount"),
                 { QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), mountPoint.path() }),
        0);
    const QString folder = mountPoint.path();
    ProgramRunner runner;
    const ProgramRunner::Result result
        = runner.run({ QStringLiteral("--spy"), QStringLiteral("--source"), video,
                         QStringLiteral("--path"), folder },
            300000);
    const QStringList left = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QProcess::execute(QStringLiteral("umount"), { folder });

    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(result.output.contains(expected.arg(folder)), qPrintable(result.output));
    // Only complete pictures are left: no empty or cut file, no temporary.
    QCOMPARE(left.size(), exitCode == 2 ? 1 : 0);
    for (const QString& name : left)
        QVERIFY2(name.startsWith(QStringLiteral("snapshot__")), qPrintable(name));
}

void TestStartupOnDevice::terminateWhen(QProcess& process, const std::function<bool()>& ready)
{
    QVERIFY(process.waitForStarted());
    QTRY_VERIFY2_WITH_TIMEOUT(
        ready() || process.state() == QProcess::NotRunning, qPrintable(process.readAll()), 120000);
    QVERIFY2(process.state() == QProcess::Running, qPrintable(process.readAll()));
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(60000));
}

void TestStartupOnDevice::spyRunsUntilTerminated_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("node") << QStringLiteral("/dev/video0");
    QTest::newRow("link to the node") << QStringLiteral("LINK");
}

void TestStartupOnDevice::spyRunsUntilTerminated()
{
    QFETCH(QString, device);
    ProgramRunner runner;
    QTemporaryDir folder;
    if (device == QLatin1String("LINK")) {
        device = folder.filePath(QStringLiteral("camera-link"));
        QVERIFY(QFile::link(QStringLiteral("/dev/video0"), device));
    }
    // The most sensitive level: every interval with motion brings a picture.
    QProcess process;
    runner.start(process,
        { QStringLiteral("--spy"), QStringLiteral("--dev"), device, QStringLiteral("--path"),
            folder.path(), QStringLiteral("--threshold"), QStringLiteral("1") });
    const QDir saved(folder.path());
    terminateWhen(process, [&saved] {
        return !saved.entryList({ QStringLiteral("snapshot__*.png") }, QDir::Files).isEmpty();
    });
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QDir(folder.path())
                 .entryList({ QStringLiteral("snapshot__*.png") }, QDir::Files)
                 .isEmpty());
}

void TestStartupOnDevice::terminatedRecordingIsComplete()
{
    ProgramRunner runner;
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    QTemporaryDir folder;
    QProcess process;
    runner.start(process,
        { QStringLiteral("--spy"), QStringLiteral("--path"), folder.path(),
            QStringLiteral("--threshold"), QStringLiteral("1") });
    // Once a recording is written (under its temporary name).
    const QDir saved(folder.path());
    terminateWhen(process, [&saved] {
        return !saved.entryList({ QStringLiteral("*.part.avi") }, QDir::Files | QDir::Hidden)
                    .isEmpty();
    });
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    const QStringList videos
        = QDir(folder.path()).entryList({ QStringLiteral("vid*.avi") }, QDir::Files);
    QCOMPARE(videos.size(), 1);
    cv::VideoCapture video(
        QDir(folder.path()).filePath(videos.first()).toStdString(), cv::CAP_FFMPEG);
    QVERIFY(video.isOpened());
    // A file cut off mid-write has no index: its declared length would not match what reads back.
    const int declared = int(video.get(cv::CAP_PROP_FRAME_COUNT));
    int read = 0;
    cv::Mat frame;
    while (video.read(frame))
        ++read;
    QVERIFY(read > 0);
    QCOMPARE(read, declared);
}

void TestStartupOnDevice::secondInstanceIsRefused()
{
    ProgramRunner runner;
    QProcess first;
    runner.start(first, {});
    // The first holds the guard once it listens for later instances.
    const QDir runtime(runner.environment.value(QStringLiteral("XDG_RUNTIME_DIR")));
    QTRY_VERIFY2_WITH_TIMEOUT(!runtime.entryList({ QStringLiteral("*.address") }).isEmpty()
            || first.state() == QProcess::NotRunning,
        qPrintable(first.readAll()), 120000);
    QVERIFY2(first.state() == QProcess::Running, qPrintable(first.readAll()));

    const ProgramRunner::Result second = runner.run({});
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(second.output, QString());
    // Help touches no guard.
    const ProgramRunner::Result help = runner.run({ QStringLiteral("--help") });
    QCOMPARE(help.exitCode, 0);
    QVERIFY2(help.output.contains(QStringLiteral("--spy")), qPrintable(help.output));

    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
}

void TestStartupOnDevice::spyDeviceErrors_data()
{
    QTest::addColumn<QString>("device");
    QTest::newRow("missing node") << QStringLiteral("/dev/video9");
    QTest::newRow("not a video node") << QStringLiteral("/dev/null");
}

void TestStartupOnDevice::spyDeviceErrors()
{
    QFETCH(QString, device);
    ProgramRunner runner;
    const ProgramRunner::Result result
        = runner.run({ QStringLiteral("--spy"), QStringLiteral("--dev"), device });
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.output, QStringLiteral("Specified device is not found.\n"));
}

void TestStartupOnDevice::spyWithoutDefaultDevice()
{
    // Only a node other than video0: the default device is missing.
    QVERIFY(QFile::rename(QStringLiteral("/dev/video0"), QStringLiteral("/dev/video7")));
    ProgramRunner runner;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy") });
    QFile::rename(QStringLiteral("/dev/video7"), QStringLiteral("/dev/video0"));
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.output, QStringLiteral("No devices are found.\n"));
}

QTEST_GUILESS_MAIN(TestStartupOnDevice)
#include "tst_startup_device.moc"
