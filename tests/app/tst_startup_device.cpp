#include "programrunner.h"
#include "virtualcamera.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>
#include <optional>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

/**
 * Sets the control named @p name of @p device to its highest value and
 * returns the value it had, or nothing when the device has no such control.
 */
std::optional<int> raiseControl(const char* device, const char* name)
{
    const int fd = ::open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<int> before;
    v4l2_queryctrl query = {};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        if (std::strcmp(reinterpret_cast<const char*>(query.name), name) == 0) {
            v4l2_control control = {};
            control.id = query.id;
            if (::ioctl(fd, VIDIOC_G_CTRL, &control) == 0) {
                before = control.value;
                control.value = query.maximum;
                if (::ioctl(fd, VIDIOC_S_CTRL, &control) != 0)
                    before.reset();
            }
            break;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    return before;
}

void setControl(const char* device, const char* name, int value)
{
    const int fd = ::open(device, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    v4l2_queryctrl query = {};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        if (std::strcmp(reinterpret_cast<const char*>(query.name), name) == 0) {
            v4l2_control control = { query.id, value };
            ::ioctl(fd, VIDIOC_S_CTRL, &control);
            break;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
}

// vivid's test pattern stands still unless told to move; only its frame
// counter changes, too little to count as motion.
const char* const movementControl = "Horizontal Movement";

/** The value of the control named @p name of /dev/video0, or nothing. */
std::optional<int> controlValue(const char* name)
{
    const int fd = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<int> value;
    v4l2_queryctrl query = {};
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (::ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        if (std::strcmp(reinterpret_cast<const char*>(query.name), name) == 0) {
            v4l2_control control = { query.id, 0 };
            if (::ioctl(fd, VIDIOC_G_CTRL, &control) == 0)
                value = control.value;
            break;
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    ::close(fd);
    return value;
}

/**
 * Reads @p process's output until a line that starts with @p start comes (at
 * most @p timeoutMs); everything read goes into @p seen.
 */
bool waitForLine(QProcess& process, const QString& start, QString& seen, int timeoutMs = 60000)
{
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        while (process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(process.readLine());
            seen += line;
            if (line.startsWith(start))
                return true;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0 || process.state() == QProcess::NotRunning)
            return false;
        process.waitForReadyRead(int(left));
    }
}

/** The mean grey level of the PNG pictures in @p folder; -1 when there are none. */
double meanOfPictures(const QString& folder)
{
    const QStringList pictures
        = QDir(folder).entryList({ QStringLiteral("snapshot__*.png") }, QDir::Files);
    double sum = 0;
    for (const QString& name : pictures) {
        const cv::Scalar mean = cv::mean(cv::imread(QDir(folder).filePath(name).toStdString()));
        sum += (mean[0] + mean[1] + mean[2]) / 3;
    }
    return pictures.isEmpty() ? -1 : sum / pictures.size();
}

/** The vivid group of the settings file: a camera's remembered controls. */
void rememberForVivid(ProgramRunner& runner, const QString& key, const QString& value)
{
    const QString group = QStringLiteral("camera_vivid__platform_vivid_000/");
    runner.setSetting(group + QStringLiteral("card"), QStringLiteral("vivid"));
    runner.setSetting(group + QStringLiteral("bus_info"), QStringLiteral("platform:vivid-000"));
    runner.setSetting(group + key, value);
}

} // namespace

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
    void spyGivesTheCameraItsControls();
    void spyOnACameraThatIsUnplugged_data();
    void spyOnACameraThatIsUnplugged();
    void spyOnACameraInUse();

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
    movementBefore = raiseControl("/dev/video0", movementControl);
}

void TestStartupOnDevice::cleanupTestCase()
{
    if (movementBefore)
        setControl("/dev/video0", movementControl, *movementBefore);
}

void TestStartupOnDevice::spyOnAFullOrReadOnlyDisk_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("expected");

    // The noise clip gives three pictures of about 900 KB: only the first fits.
    QTest::newRow("full") << QStringLiteral("size=1500k") << 2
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

    // 4 s of noise at 10 fps: everything moves, so every interval brings a
    // picture that PNG cannot make small.
    QTemporaryDir media;
    const QString video = media.filePath(QStringLiteral("noise.avi"));
    {
        cv::VideoWriter writer(video.toStdString(), cv::CAP_OPENCV_MJPEG,
            cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(640, 480));
        QVERIFY(writer.isOpened());
        cv::RNG random(7);
        cv::Mat frame(480, 640, CV_8UC3);
        for (int i = 0; i < 40; ++i) {
            random.fill(frame, cv::RNG::UNIFORM, 0, 256);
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

void TestStartupOnDevice::spyGivesTheCameraItsControls()
{
    // Two runs that differ in the brightness given on the command line; the
    // contrast is the one remembered for the camera.
    double means[2] = { -1, -1 };
    const int brightness[2] = { 30, 230 };
    for (int run = 0; run < 2; ++run) {
        ProgramRunner runner;
        rememberForVivid(runner, QStringLiteral("contrast"), QStringLiteral("100"));
        QTemporaryDir folder;
        QProcess process;
        runner.start(process,
            { QStringLiteral("--spy"), QStringLiteral("--path"), folder.path(),
                QStringLiteral("--threshold"), QStringLiteral("1"), QStringLiteral("--ctrl"),
                QStringLiteral("brightness=%1").arg(brightness[run]), QStringLiteral("--ctrl"),
                QStringLiteral("no_such_control=1") });
        QString seen;
        QVERIFY2(waitForLine(process,
                     QStringLiteral("Watching /dev/video0, saving into %1; Ctrl-C to stop")
                         .arg(QFileInfo(folder.path()).absoluteFilePath()),
                     seen),
            qPrintable(seen));
        QCOMPARE(controlValue("Brightness"), std::optional<int>(brightness[run]));
        QCOMPARE(controlValue("Contrast"), std::optional<int>(100));
        QVERIFY2(seen.contains(QStringLiteral(
                     "The camera did not take no_such_control = 1: no such control\n")),
            qPrintable(seen));
        // The first picture saved, then the end and its summary.
        QVERIFY2(waitForLine(process, QStringLiteral("20"), seen), qPrintable(seen));
        ::kill(pid_t(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(60000));
        seen += QString::fromLocal8Bit(process.readAll());
        QCOMPARE(process.exitCode(), 0);
        QVERIFY2(
            seen.contains(QRegularExpression(
                QStringLiteral("Saved [1-9][0-9]* pictures and 0 recordings in %1\n")
                    .arg(QRegularExpression::escape(QFileInfo(folder.path()).absoluteFilePath())))),
            qPrintable(seen));
        means[run] = meanOfPictures(folder.path());
    }
    setControl("/dev/video0", "Brightness", 128);
    setControl("/dev/video0", "Contrast", 128);
    // The pictures follow the camera's brightness.
    QVERIFY2(means[0] >= 0 && means[1] > means[0] + 30,
        qPrintable(QStringLiteral("mean %1 at 30, %2 at 230").arg(means[0]).arg(means[1])));
}

void TestStartupOnDevice::spyOnACameraThatIsUnplugged_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("--wait-for-camera: waits, and watches on when it is back") << true;
    QTest::newRow("without: ends as it always did") << false;
}

void TestStartupOnDevice::spyOnACameraThatIsUnplugged()
{
    QFETCH(bool, wait);
    ProgramRunner runner;
    rememberForVivid(runner, QStringLiteral("brightness"), QStringLiteral("200"));
    QTemporaryDir folder;
    QProcess process;
    QStringList arguments { QStringLiteral("--spy"), QStringLiteral("--path"), folder.path() };
    if (wait)
        arguments << QStringLiteral("--wait-for-camera");
    runner.start(process, arguments);
    QString seen;
    QVERIFY2(waitForLine(process, QStringLiteral("Watching /dev/video0"), seen), qPrintable(seen));
    QCOMPARE(controlValue("Brightness"), std::optional<int>(200));

    // Unplugged: vivid's own button, which fails every request until the
    // last handle of the node is closed. This one keeps it unplugged until
    // the driver is unloaded, as a real unplug would.
    const int holder = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    QVERIFY(holder >= 0);
    QCOMPARE(QProcess::execute(QStringLiteral("v4l2-ctl"),
                 { QStringLiteral("-d"), QStringLiteral("/dev/video0"), QStringLiteral("-c"),
                     QStringLiteral("disconnect=1") }),
        0);
    if (!wait) {
        QVERIFY(process.waitForFinished(60000));
        ::close(holder);
        seen += QString::fromLocal8Bit(process.readAll());
        QCOMPARE(process.exitCode(), 1);
        QVERIFY2(seen.endsWith(QStringLiteral("Error accessing videodevice\n")), qPrintable(seen));
        return;
    }
    QVERIFY2(
        waitForLine(process, QStringLiteral("Lost /dev/video0; waiting for it to come back"), seen),
        qPrintable(seen));
    ::close(holder);
    // Plugged back: the driver goes (which it can only when nothing holds its
    // node) and comes back with its own defaults.
    QElapsedTimer sinceBack;
    QVERIFY(reloadVirtualCamera());
    sinceBack.start();
    QVERIFY2(waitForLine(process, QStringLiteral("/dev/video0 is back"), seen), qPrintable(seen));
    qInfo("watched again %lld ms after the driver was loaded (in the emulated VM)",
        sinceBack.elapsed());
    QCOMPARE(controlValue("Brightness"), std::optional<int>(200));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    setControl("/dev/video0", "Brightness", 128);
}

void TestStartupOnDevice::spyOnACameraInUse()
{
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral("v4l2-ctl"),
        { QStringLiteral("-d"), QStringLiteral("/dev/video0"), QStringLiteral("--stream-mmap"),
            QStringLiteral("--stream-count=100000"), QStringLiteral("--stream-to=/dev/null") });
    QVERIFY(other.waitForStarted());
    // It has the camera once it captures: its progress marks come then.
    QVERIFY(other.waitForReadyRead(30000));
    ProgramRunner runner;
    QTemporaryDir folder;
    const ProgramRunner::Result result
        = runner.run({ QStringLiteral("--spy"), QStringLiteral("--path"), folder.path() });
    other.kill();
    other.waitForFinished();
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.output, QStringLiteral("The camera is in use by another program\n"));
}

QTEST_GUILESS_MAIN(TestStartupOnDevice)
#include "tst_startup_device.moc"
