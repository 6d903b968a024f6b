// SPDX-License-Identifier: GPL-2.0-or-later
#include "cameracontrols.h"
#include "camerareturnwatcher.h"
#include "devicenodewatcher.h"
#include "videodevices.h"
#include "virtualcamera.h"

#include <QSignalSpy>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

// Runs against vivid's webcam input as /dev/video0, whose test pattern follows
// its brightness, and which can be unloaded and loaded again as root.

namespace {

// vivid's webcam input, expected as node 0.
const QString kCamera = QStringLiteral("/dev/video0");
// Returns a pointer into @p controls, or nullptr when no key matches.
const CameraControl* find(const QList<CameraControl>& controls, const QString& key)
{
    for (const CameraControl& control : controls) {
        if (control.key == key)
            return &control;
    }
    return nullptr;
}

/** The mean grey level of the next frames once the driver has had a few to follow a change. */
double meanOfNextFrames(cv::VideoCapture& capture)
{
    cv::Mat frame;
    double sum = 0;
    // The frames already queued were made before the change.
    for (int i = 0; i < 6; ++i)
        capture.read(frame);
    // Sums the three channel means of each of three frames, so dividing by 9 gives the average
    // channel level; -1 marks a failed read.
    for (int i = 0; i < 3; ++i) {
        if (!capture.read(frame))
            return -1;
        sum += cv::mean(frame)[0] + cv::mean(frame)[1] + cv::mean(frame)[2];
    }
    return sum / 9;
}

} // namespace

class TestCameraControlsOnDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void knowsTheVirtualCamera();
    void brightnessChangesThePicture();
    void masterSwitchRulesItsControl();
    void busyWhileAnotherCaptures();
    void unplugAndPlugBack();
};

void TestCameraControlsOnDevice::initTestCase()
{
    // Stops the whole run early when vivid is not loaded, rather than failing each test.
    QVERIFY2(QFile::exists(kCamera), "needs vivid as /dev/video0 (see tools/v4l2vm)");
}

void TestCameraControlsOnDevice::knowsTheVirtualCamera()
{
    const VideoDeviceSystem& system = VideoDeviceSystem::real();
    CameraControls camera(system);
    QString error;
    QVERIFY2(camera.open(kCamera, &error), qPrintable(error));
    QCOMPARE(camera.identity().card, QStringLiteral("vivid"));
    QCOMPARE(camera.identity().busInfo, QStringLiteral("platform:vivid-000"));
    // findCamera must map vivid's own name and bus back to node number 0.
    QCOMPARE(findCamera(camera.identity(), system), std::optional<int>(0));

    const QList<CameraControl> controls = camera.controls();
    for (const char* key :
        { "brightness", "contrast", "saturation", "hue", "gain_automatic", "gain" })
        QVERIFY2(find(controls, QLatin1String(key)), key);
    const CameraControl* brightness = find(controls, QStringLiteral("brightness"));
    QCOMPARE(brightness->type, CameraControl::Type::Integer);
    QCOMPARE(brightness->section, QStringLiteral("User Controls"));
    QCOMPARE(brightness->maximum, qint64(255));
    const CameraControl* pattern = find(controls, QStringLiteral("test_pattern"));
    QVERIFY(pattern && pattern->type == CameraControl::Type::Menu);
    QCOMPARE(pattern->menu.first().label, QStringLiteral("75% Colorbar"));
    QCOMPARE(find(controls, QStringLiteral("disconnect"))->type, CameraControl::Type::Button);
    // 64-bit numbers, texts and arrays are left out.
    QVERIFY(!find(controls, QStringLiteral("integer_64_bits")));
    QVERIFY(!find(controls, QStringLiteral("string")));
}

void TestCameraControlsOnDevice::brightnessChangesThePicture()
{
    // OpenCV captures from node 0 at 320x180 while CameraControls opens the same node a second
    // time.
    cv::VideoCapture capture(0, cv::CAP_V4L2);
    QVERIFY(capture.isOpened());
    capture.set(cv::CAP_PROP_FRAME_WIDTH, 320);
    capture.set(cv::CAP_PROP_FRAME_HEIGHT, 180);
    CameraControls camera(VideoDeviceSystem::real());
    QString error;
    QVERIFY(camera.open(kCamera, &error));
    const uint32_t id = find(camera.controls(), QStringLiteral("brightness"))->id;

    // A second open of the node works beside the one that captures.
    QVERIFY2(camera.setValue(id, 40, &error), qPrintable(error));
    const double dark = meanOfNextFrames(capture);
    QVERIFY2(camera.setValue(id, 220, &error), qPrintable(error));
    const double bright = meanOfNextFrames(capture);
    // Puts brightness back to 128 so later tests start from the same picture.
    QVERIFY(camera.setValue(id, 128, &error));
    // The bright picture must beat the dark by more than 40 levels; a failed read makes dark -1
    // and fails the check.
    QVERIFY2(dark >= 0 && bright > dark + 40,
        qPrintable(QStringLiteral("mean %1 at 40, %2 at 220").arg(dark).arg(bright)));
}

void TestCameraControlsOnDevice::masterSwitchRulesItsControl()
{
    CameraControls camera(VideoDeviceSystem::real());
    QString error;
    QVERIFY(camera.open(kCamera, &error));
    // Goes through applyControlValues by key rather than setValue by id.
    const QList<ControlRefusal> refused
        = applyControlValues(camera, { { QStringLiteral("gain_automatic"), 0 } });
    QVERIFY(refused.isEmpty());
    QVERIFY(!find(camera.controls(), QStringLiteral("gain"))->inactive);
    QVERIFY(applyControlValues(camera, { { QStringLiteral("gain_automatic"), 1 } }).isEmpty());
    QVERIFY(find(camera.controls(), QStringLiteral("gain"))->inactive);

    // A menu entry that is not there: the driver's own answer.
    const QList<ControlRefusal> menu
        = applyControlValues(camera, { { QStringLiteral("test_pattern"), 99 } });
    QCOMPARE(menu.size(), 1);
    QVERIFY2(!menu.first().reason.isEmpty(), "no reason");
}

void TestCameraControlsOnDevice::busyWhileAnotherCaptures()
{
    const VideoDeviceSystem& system = VideoDeviceSystem::real();
    QCOMPARE(probeCameraNode(kCamera, system), CameraNodeState::Usable);
    {
        cv::VideoCapture capture(0, cv::CAP_V4L2);
        cv::Mat frame;
        QVERIFY(capture.read(frame));
        // While the capture inside this scope streams, the probe must report Busy; once it is
        // destroyed the node is usable again.
        QCOMPARE(probeCameraNode(kCamera, system), CameraNodeState::Busy);
    }
    QCOMPARE(probeCameraNode(kCamera, system), CameraNodeState::Usable);
    // /dev/null exists but is no video device, so NotACamera rather than Missing.
    QCOMPARE(probeCameraNode(QStringLiteral("/dev/null"), system), CameraNodeState::NotACamera);
    QCOMPARE(probeCameraNode(QStringLiteral("/dev/video9"), system), CameraNodeState::Missing);
}

void TestCameraControlsOnDevice::unplugAndPlugBack()
{
    const VideoDeviceSystem& system = VideoDeviceSystem::real();
    const std::optional<CameraIdentity> vivid = cameraIdentity(kCamera, system);
    QVERIFY(vivid);
    auto nodes = system.watchNodes();
    QSignalSpy changed(nodes.get(), &DeviceNodeWatcher::nodesChanged);
    CameraReturnWatcher watcher(system);
    QSignalSpy back(&watcher, &CameraReturnWatcher::cameraBack);

    QVERIFY(unloadVirtualCamera());
    // Waits until the node watcher reports the change before checking that the node is gone.
    QTRY_VERIFY_WITH_TIMEOUT(changed.size() > 0, 10000);
    QVERIFY(!QFile::exists(kCamera));
    // The camera is absent, so cameraBack must not fire; qWait(0) lets any queued signal arrive
    // before the count is checked.
    watcher.waitFor(*vivid, 0);
    QTest::qWait(0);
    QCOMPARE(back.size(), 0);

    QVERIFY(loadVirtualCamera());
    QTRY_VERIFY_WITH_TIMEOUT(back.size() == 1, 10000);
    // The signal's first argument is the node number the camera came back on, here 0.
    QCOMPARE(back.first().first().toInt(), 0);
    // The driver came back with its defaults.
    CameraControls camera(system);
    QString error;
    QVERIFY(camera.open(kCamera, &error));
    // After the reload brightness reads its default of 128.
    QCOMPARE(find(camera.controls(), QStringLiteral("brightness"))->value, qint64(128));
}

QTEST_GUILESS_MAIN(TestCameraControlsOnDevice)
#include "tst_cameracontrols_device.moc"
