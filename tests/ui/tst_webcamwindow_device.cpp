#include "cameracontrols.h"
#include "settings.h"
#include "videodevices.h"
#include "videowidget.h"
#include "virtualcamera.h"
#include "webcamwindow.h"
#include "windowtestsupport.h"

#include <QAction>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

// The window on vivid's webcam input as /dev/video0, on Qt's offscreen platform.

namespace {

const QString kCamera = QStringLiteral("/dev/video0");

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
    void unpluggedCameraComesBackWithItsControls();
    void cameraInUseByAnotherProgram();

private:
    QTemporaryDir storeDir;
    QTemporaryDir saveDir;
    FakeTrayProbe trayProbe;
};

void TestWebCamWindowOnDevice::initTestCase()
{
    QVERIFY2(QFile::exists(kCamera), "needs vivid as /dev/video0 (see tools/v4l2vm)");
    QVERIFY(storeDir.isValid() && saveDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera-device-test"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

void TestWebCamWindowOnDevice::init()
{
    QSettings().clear();
    Settings* settings = Settings::instance();
    settings->setSavePath(saveDir.path());
    // A small size the virtual camera gives fast.
    settings->setRecordedVideoSize(QSize(320, 180));
}

void TestWebCamWindowOnDevice::unpluggedCameraComesBackWithItsControls()
{
    const std::optional<CameraIdentity> vivid = cameraIdentity(kCamera, VideoDeviceSystem::real());
    QVERIFY(vivid);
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
    QCOMPARE(QProcess::execute(QStringLiteral("v4l2-ctl"),
                 { QStringLiteral("-d"), kCamera, QStringLiteral("-c"),
                     QStringLiteral("disconnect=1") }),
        0);
    QTRY_VERIFY_WITH_TIMEOUT(video->isDimmed(), 60000);
    QCOMPARE(video->message(), QStringLiteral("The camera was lost; waiting for it to come back"));
    ::close(holder);

    // The driver can go only when nothing holds its node: the window let go.
    QVERIFY(reloadVirtualCamera());
    QElapsedTimer sinceBack;
    sinceBack.start();
    QTRY_VERIFY_WITH_TIMEOUT(!video->isDimmed(), 60000);
    qInfo("pictures again %lld ms after the driver was loaded (in the emulated VM)",
        sinceBack.elapsed());
    QVERIFY(video->message().isEmpty());
    QCOMPARE(brightness(), std::optional<qint64>(200));

    part<QAction>(window, "actionStop")->trigger();
    Settings::instance()->forgetCameraControlValues(*vivid);
}

void TestWebCamWindowOnDevice::cameraInUseByAnotherProgram()
{
    QProcess other;
    other.setProcessChannelMode(QProcess::MergedChannels);
    other.start(QStringLiteral("v4l2-ctl"),
        { QStringLiteral("-d"), kCamera, QStringLiteral("--stream-mmap"),
            QStringLiteral("--stream-count=100000"), QStringLiteral("--stream-to=/dev/null") });
    QVERIFY(other.waitForStarted());
    // It has the camera once it captures: its progress marks come then.
    QVERIFY(other.waitForReadyRead(30000));

    WebCamWindow window(nullptr, {}, trayProbe);
    QString text;
    ModalAnswerer answerer(
        [&text](QWidget* modal) {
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
    other.kill();
    other.waitForFinished();
    QCOMPARE(text, QStringLiteral("The camera is in use by another program"));
}

QTEST_MAIN(TestWebCamWindowOnDevice)
#include "tst_webcamwindow_device.moc"
