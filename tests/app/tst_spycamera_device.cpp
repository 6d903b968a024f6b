// SPDX-License-Identifier: GPL-2.0-or-later
#include "programrunner.h"
#include "virtualcamera.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <unistd.h>

namespace {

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

/**
 * Spy mode on the virtual camera of the CI's VM as a webcam user has one: its
 * controls, unplugged and plugged back, and taken by another program.
 */
class TestSpyOnCamera : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void spyGivesTheCameraItsControls();
    void spyOnACameraThatIsUnplugged_data();
    void spyOnACameraThatIsUnplugged();
    void spyOnACameraInUse();

private:
    std::optional<int> movementBefore;
};

void TestSpyOnCamera::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral("/dev/video0")),
        "needs vivid as /dev/video0 (see tools/v4l2vm)");
    // Pictures are saved on motion.
    movementBefore = raiseControl(movementControl);
}

void TestSpyOnCamera::cleanupTestCase()
{
    if (movementBefore)
        setControl(movementControl, *movementBefore);
}

void TestSpyOnCamera::spyGivesTheCameraItsControls()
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
        // Not told a size, the spy asks for the largest that keeps the rate:
        // vivid gives 640x480 at 25 fps, 3840x2160 at 2.
        const QStringList pictures
            = QDir(folder.path()).entryList({ QStringLiteral("snapshot__*.png") }, QDir::Files);
        QVERIFY(!pictures.isEmpty());
        const cv::Mat picture
            = cv::imread(QDir(folder.path()).filePath(pictures.first()).toStdString());
        QCOMPARE(QSize(picture.cols, picture.rows), QSize(640, 480));
    }
    setControl("Brightness", 128);
    setControl("Contrast", 128);
    // The pictures follow the camera's brightness.
    QVERIFY2(means[0] >= 0 && means[1] > means[0] + 30,
        qPrintable(QStringLiteral("mean %1 at 30, %2 at 230").arg(means[0]).arg(means[1])));
}

void TestSpyOnCamera::spyOnACameraThatIsUnplugged_data()
{
    QTest::addColumn<bool>("wait");
    QTest::newRow("--wait-for-camera: waits, and watches on when it is back") << true;
    QTest::newRow("without: ends as it always did") << false;
}

void TestSpyOnCamera::spyOnACameraThatIsUnplugged()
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
    QVERIFY(reloadVirtualCamera());
    QVERIFY2(waitForLine(process, QStringLiteral("/dev/video0 is back"), seen), qPrintable(seen));
    QCOMPARE(controlValue("Brightness"), std::optional<int>(200));

    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(60000));
    QCOMPARE(process.exitCode(), 0);
    setControl("Brightness", 128);
}

void TestSpyOnCamera::spyOnACameraInUse()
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

QTEST_GUILESS_MAIN(TestSpyOnCamera)
#include "tst_spycamera_device.moc"
