// SPDX-License-Identifier: GPL-2.0-or-later
#include "cameracontrols.h"
#include "settings.h"
#include "videodevices.h"
#include "videowidget.h"
#include "virtualcamera.h"
#include "webcamwindow.h"
#include "windowtestsupport.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QImageReader>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// The window on vivid's webcam input as /dev/video0, on Qt's offscreen platform.

namespace {

const QString kCamera = QStringLiteral("/dev/video0");

// Opens its own CameraControls handle on the real node, apart from the window's session, and reads
// the current value of the control keyed "brightness". It returns nullopt when the node cannot be
// opened or has no such control, so a comparison with a number fails instead of crashing.
std::optional<qint64> brightness()
{
    CameraControls camera(VideoDeviceSystem::real());
    QString error;
    if (!camera.open(kCamera, &error))
        return std::nullopt;
    for (const CameraControl& control : camera.controls()) {
        if (control.key == QLatin1String("brightness"))
            return control.value;
    }
    return std::nullopt;
}

// Finds a child of the window by type and object name. A missing child ends the run with qFatal
// instead of returning null, so callers can chain calls on the result.
template <typename T> T* part(WebCamWindow& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}

} // namespace

class TestWebCamWindowOnDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void pictureSizeOnTheCamera_data();
    void pictureSizeOnTheCamera();
    void controlsWorkTheRunningCamera();
    void unpluggedCameraComesBackWithItsControls();
    void cameraInUseByAnotherProgram();

private:
    // Settings are redirected here by initTestCase, so the tests never write the user's own store;
    // snapshots land in saveDir.
    QTemporaryDir storeDir;
    QTemporaryDir saveDir;
    // Reports no tray, so minimising never hides the window during the tests.
    FakeTrayProbe trayProbe;
};

void TestWebCamWindowOnDevice::initTestCase()
{
    QVERIFY2(QFile::exists(kCamera), "needs vivid as /dev/video0 (see tools/v4l2vm)");
    QVERIFY(storeDir.isValid() && saveDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera-device-test"));
    // These names and this path decide where each later QSettings reads and writes, so they are
    // set before any test builds a window.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

void TestWebCamWindowOnDevice::init()
{
    // Each test starts from an empty store. The save path and the small size are then written
    // again, because clear() removes them too.
    QSettings().clear();
    Settings* settings = Settings::instance();
    settings->setSavePath(saveDir.path());
    // A small size the virtual camera gives fast.
    settings->setRecordedVideoSize(QSize(320, 180));
}

void TestWebCamWindowOnDevice::pictureSizeOnTheCamera_data()
{
    // stored is the size written to the settings, with (-1,-1) for Camera Default; expected is the
    // saved snapshot's pixel size; fitted says whether the window must have switched to fit best.
    QTest::addColumn<QSize>("stored");
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<bool>("fitted");
    // vivid's webcam gives 640x480 at up to 25 fps, 1280x720 at 12.5 and
    // 3840x2160 at 2; the store's rate is 25.
    QTest::newRow("Camera Default: the largest size at the chosen rate")
        << QSize(-1, -1) << QSize(640, 480) << false;
    // The test takes this size to be larger than the offscreen screen, so resizeOnStart switches
    // the view to fit best.
    QTest::newRow("the user's 3840x2160: asked for, and fitted to the screen")
        << QSize(3840, 2160) << QSize(3840, 2160) << true;
}

void TestWebCamWindowOnDevice::pictureSizeOnTheCamera()
{
    QFETCH(QSize, stored);
    QFETCH(QSize, expected);
    QFETCH(bool, fitted);
    Settings::instance()->setRecordedVideoSize(stored);
    // Built after the size is stored, because the constructor reads it for the placeholder and
    // start() reads it for the run.
    WebCamWindow window(nullptr, {}, trayProbe);
    window.show();
    // updateImage resizes only a visible window, so the fit-best switch needs the window exposed
    // before the first frame.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    part<QAction>(window, "actionStart")->trigger();
    // 60 seconds leaves room for the slow 2 fps rate at 3840x2160.
    QTRY_VERIFY_WITH_TIMEOUT(part<VideoWidget>(window, "label_video")->hasImage(), 60000);

    // A snapshot is the camera's picture as it came.
    part<QAction>(window, "actionSnapshot")->trigger();
    QStringList saved;
    // The list is assigned inside the condition so the names the retry found are kept for the size
    // check and the cleanup. The snapshot is written off the GUI thread, so the folder is polled.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(saved = QDir(saveDir.path()).entryList({ QStringLiteral("snapshot__*.png") })).isEmpty(),
        60000);
    QCOMPARE(QImageReader(QDir(saveDir.path()).filePath(saved.first())).size(), expected);
    if (fitted) {
        QVERIFY(part<QAction>(window, "actionZoomFitBest")->isChecked());
        // The user's choice stays for smaller pictures.
        QVERIFY(Settings::instance()->zoomOriginal());
    }
    // Stopping and then deleting the snapshots means the next row's glob finds only its own file.
    part<QAction>(window, "actionStop")->trigger();
    for (const QString& name : qAsConst(saved))
        QFile::remove(QDir(saveDir.path()).filePath(name));
}

void TestWebCamWindowOnDevice::controlsWorkTheRunningCamera()
{
    // The identity is the key under which the store keeps this camera's control values.
    const std::optional<CameraIdentity> vivid = cameraIdentity(kCamera, VideoDeviceSystem::real());
    QVERIFY(vivid);
    WebCamWindow window(nullptr, {}, trayProbe);
    window.show();
    part<QAction>(window, "actionStart")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(part<VideoWidget>(window, "label_video")->hasImage(), 60000);
    part<QAction>(window, "actionCameraControls")->trigger();
    // showCameraControls parents the dialog to the window, so it is found among the window's
    // children.
    auto* dialog = window.findChild<QDialog*>(QStringLiteral("CameraControlsDialog"));
    QVERIFY(dialog && dialog->isVisible());

    // Each control row is a child named by the control key. Moving the slider should reach the
    // device, which brightness() reads back through its own handle, and the store.
    auto* brightnessRow = dialog->findChild<QWidget*>(QStringLiteral("brightness"));
    QVERIFY(brightnessRow);
    brightnessRow->findChild<QSlider*>()->setValue(230);
    QCOMPARE(brightness(), std::optional<qint64>(230));
    // Only brightness was changed, so the stored list holds exactly that one pair.
    QCOMPARE(Settings::instance()->cameraControlValues(*vivid),
        (QList<ControlValue> { { QStringLiteral("brightness"), 230 } }));

    // The driver's own rule: the gain is its own only while the automatic gain is off.
    auto* automaticGain = dialog->findChild<QWidget*>(QStringLiteral("gain_automatic"));
    auto* gain = dialog->findChild<QWidget*>(QStringLiteral("gain"));
    QVERIFY(automaticGain && gain);
    // The automatic gain row is itself the check box, so the row widget is cast directly.
    auto* automaticGainBox = qobject_cast<QCheckBox*>(automaticGain);
    QVERIFY(automaticGainBox);
    automaticGainBox->setChecked(true);
    QVERIFY(!gain->isEnabled());
    automaticGainBox->setChecked(false);
    QVERIFY(gain->isEnabled());

    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    // Restore Defaults should put brightness back at 128, the default the test expects, and drop
    // every stored value for this camera.
    buttons->button(QDialogButtonBox::RestoreDefaults)->click();
    QCOMPARE(brightness(), std::optional<qint64>(128));
    QVERIFY(Settings::instance()->cameraControlValues(*vivid).isEmpty());
    part<QAction>(window, "actionStop")->trigger();
}

void TestWebCamWindowOnDevice::unpluggedCameraComesBackWithItsControls()
{
    const std::optional<CameraIdentity> vivid = cameraIdentity(kCamera, VideoDeviceSystem::real());
    QVERIFY(vivid);
    // Stored before the window exists, so it can only reach the device through applyCameraControls
    // when the run starts.
    Settings::instance()->setCameraControlValue(*vivid, QStringLiteral("brightness"), 200);
    WebCamWindow window(nullptr, {}, trayProbe);
    window.show();
    auto* video = part<VideoWidget>(window, "label_video");
    part<QAction>(window, "actionStart")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(video->hasImage(), 60000);
    QCOMPARE(brightness(), std::optional<qint64>(200));

    // vivid's own unplug button; the handle held here keeps it unplugged
    // until the driver goes, as a real unplug would.
    const int holder = ::open("/dev/video0", O_RDWR | O_CLOEXEC);
    QVERIFY(holder >= 0);
    // execute() blocks until v4l2-ctl ends; exit code 0 means the control was set.
    QCOMPARE(QProcess::execute(QStringLiteral("v4l2-ctl"),
                 { QStringLiteral("-d"), kCamera, QStringLiteral("-c"),
                     QStringLiteral("disconnect=1") }),
        0);
    // The run had delivered frames, so onWebcamError waits for the camera instead of showing an
    // error box.
    QTRY_VERIFY_WITH_TIMEOUT(video->isDimmed(), 60000);
    QCOMPARE(video->message(), QStringLiteral("The camera was lost; waiting for it to come back"));
    ::close(holder);

    // The driver can go only when nothing holds its node: the window let go.
    QVERIFY(reloadVirtualCamera());
    // The return watcher restarts the run on its own. The reloaded driver gets brightness 200 only
    // from the store, through applyCameraControls.
    QTRY_VERIFY_WITH_TIMEOUT(!video->isDimmed(), 60000);
    QVERIFY(video->message().isEmpty());
    QCOMPARE(brightness(), std::optional<qint64>(200));

    part<QAction>(window, "actionStop")->trigger();
    // Drops the stored value for this camera so it cannot leak into a later test.
    Settings::instance()->forgetCameraControlValues(*vivid);
}

void TestWebCamWindowOnDevice::cameraInUseByAnotherProgram()
{
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    // A count this large keeps the stream running through the whole test. With merged channels,
    // progress marks on either output wake waitForReadyRead.
    other.start(QStringLiteral("v4l2-ctl"),
        { QStringLiteral("-d"), kCamera, QStringLiteral("--stream-mmap"),
            QStringLiteral("--stream-count=100000"), QStringLiteral("--stream-to=/dev/null") });
    QVERIFY(other.waitForStarted());
    // It has the camera once it captures: its progress marks come then.
    QVERIFY(other.waitForReadyRead(30000));

    // Never shown: the error reaches the test only through the message box.
    WebCamWindow window(nullptr, {}, trayProbe);
    QString text;
    ModalAnswerer answerer(
        [&text](QWidget* modal) {
            // Any modal that is not a message box is left alone; the first message box has its
            // text kept and OK pressed.
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box)
                return false;
            text = box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        },
        60000);
    part<QAction>(window, "actionStart")->trigger();
    QTRY_VERIFY_WITH_TIMEOUT(answerer.answered(), 60000);
    // The streamer is killed before the comparison, so a failing QCOMPARE does not leave the
    // camera held.
    other.kill();
    other.waitForFinished();
    // The window shows this text only when its run never delivered a frame and probeCameraNode
    // then finds the node busy.
    QCOMPARE(text, QStringLiteral("The camera is in use by another program"));
}

QTEST_MAIN(TestWebCamWindowOnDevice)
#include "tst_webcamwindow_device.moc"
