// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakedesktop.h"
#include "fakevideodevicesystem.h"
#include "rememberedcontrols.h"
#include "settings.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

using Fake = FakeVideoDeviceSystem;

namespace {
// The identity these tests store remembered values under. The tests expect a Fake::webcam() node
// to report this card and bus info, because applying values to /dev/video4 must give back exactly
// this camera.
const CameraIdentity fakeCamera { QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") };
}

// Each test starts from an empty store and a fresh fake device system, both set up in init.
class TestRememberedControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void rememberedValuesGoToTheSameCameraOnAnyNode();
    void givenValuesWinForThisTime();
    void refusalsAreReported();
    void nodeWithoutControls();

private:
    // Temporary folder that holds the user-scope native settings file, so no test touches the real
    // store.
    QTemporaryDir storeDir;
    // Reassigned in init. Settings gets this member's address each time, so nodes, controls and
    // recorded writes never carry over between tests.
    Fake system;
    FakeDesktopIntegration desktop;
};

// Redirects the settings path before any store is opened, under an organization and application
// name of its own.
void TestRememberedControls::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_rememberedcontrols"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
}

void TestRememberedControls::init()
{
    // Removes values remembered by the previous test.
    QSettings().clear();
    system = Fake();
    Settings::instance()->setDeviceSystem(&system);
    Settings::instance()->setDesktopIntegration(&desktop);
}

void TestRememberedControls::cleanup()
{
    // applyRememberedControls must close every descriptor it opened, and this is checked after
    // each test. Resetting the seams afterwards leaves Settings pointing at nothing owned by this
    // object.
    QCOMPARE(system.openDescriptors(), 0);
    Settings::instance()->setDeviceSystem(nullptr);
    Settings::instance()->setDesktopIntegration(nullptr);
}

// Remembered values follow the camera identity, not the device path: /dev/video4 matches
// fakeCamera, while /dev/video0 has other bus info and counts as another camera.
void TestRememberedControls::rememberedValuesGoToTheSameCameraOnAnyNode()
{
    Settings* settings = Settings::instance();
    settings->setCameraControlValue(fakeCamera, QStringLiteral("brightness"), -40);
    settings->setCameraControlValue(fakeCamera, QStringLiteral("gain_automatic"), 0);
    Fake::Node other = Fake::webcam();
    // Same card name, different bus info: enough to make this node a different camera.
    other.busInfo = "usb-fake-2";
    system.addNode(QStringLiteral("/dev/video0"), other);
    system.addNode(QStringLiteral("/dev/video4"), Fake::webcam());

    const RememberedControls outcome
        = applyRememberedControls(*settings, QStringLiteral("/dev/video4"));
    QCOMPARE(outcome.camera, fakeCamera);
    QVERIFY(outcome.problem.isEmpty());
    // Two remembered controls, brightness and gain_automatic, both accepted by the node.
    QCOMPARE(outcome.applied, 2);
    QVERIFY(outcome.refused.isEmpty());
    // Control keys map to V4L2 ids: brightness to V4L2_CID_BRIGHTNESS, gain_automatic to
    // V4L2_CID_AUTOGAIN.
    QCOMPARE(system.control(QStringLiteral("/dev/video4"), V4L2_CID_BRIGHTNESS)->value, -40);
    QCOMPARE(system.control(QStringLiteral("/dev/video4"), V4L2_CID_AUTOGAIN)->value, 0);

    // The other camera has nothing remembered: nothing is written to it.
    system.controlWrites.clear();
    const RememberedControls untouched
        = applyRememberedControls(*settings, QStringLiteral("/dev/video0"));
    QCOMPARE(untouched.applied, 0);
    QVERIFY(system.controlWrites.isEmpty());
}

// Given values are merged with remembered ones for this call only. Given brightness 10 overrides
// remembered -40, power_line_frequency 2 comes from the store, gain_automatic only from the given
// list: 3 controls in all.
void TestRememberedControls::givenValuesWinForThisTime()
{
    Settings* settings = Settings::instance();
    settings->setCameraControlValue(fakeCamera, QStringLiteral("brightness"), -40);
    settings->setCameraControlValue(fakeCamera, QStringLiteral("power_line_frequency"), 2);
    system.addNode(QStringLiteral("/dev/video0"), Fake::webcam());

    const RememberedControls outcome
        = applyRememberedControls(*settings, QStringLiteral("/dev/video0"),
            { { QStringLiteral("brightness"), 10 }, { QStringLiteral("gain_automatic"), 0 } });
    QCOMPARE(outcome.applied, 3);
    QCOMPARE(system.control(QStringLiteral("/dev/video0"), V4L2_CID_BRIGHTNESS)->value, 10);
    QCOMPARE(
        system.control(QStringLiteral("/dev/video0"), V4L2_CID_POWER_LINE_FREQUENCY)->value, 2);
    QCOMPARE(system.control(QStringLiteral("/dev/video0"), V4L2_CID_AUTOGAIN)->value, 0);
    // Only brightness was written, once: the given value replaced the remembered one.
    int brightnessWrites = 0;
    for (const Fake::ControlWrite& write : qAsConst(system.controlWrites))
        brightnessWrites += write.id == V4L2_CID_BRIGHTNESS ? 1 : 0;
    QCOMPARE(brightnessWrites, 1);
    // And the store still remembers its own.
    QCOMPARE(settings->cameraControlValues(fakeCamera).size(), 2);
}

// Every refused key is reported with a reason, given keys before remembered ones. zoom_absolute is
// missing on the webcam, and brightness fails with EBUSY, whose reason is the strerror text.
void TestRememberedControls::refusalsAreReported()
{
    Fake::Node node = Fake::webcam();
    // Makes the fake fail each write to this control with errno EBUSY.
    node.control(V4L2_CID_BRIGHTNESS)->refuseWith = EBUSY;
    system.addNode(QStringLiteral("/dev/video0"), node);
    Settings::instance()->setCameraControlValue(fakeCamera, QStringLiteral("brightness"), 5);

    const RememberedControls outcome = applyRememberedControls(*Settings::instance(),
        QStringLiteral("/dev/video0"), { { QStringLiteral("zoom_absolute"), 2 } });
    QCOMPARE(outcome.refused.size(), 2);
    QCOMPARE(outcome.refused.at(0).key, QStringLiteral("zoom_absolute"));
    QCOMPARE(outcome.refused.at(0).reason, QStringLiteral("no such control"));
    QCOMPARE(outcome.refused.at(1).key, QStringLiteral("brightness"));
    QCOMPARE(outcome.refused.at(1).reason, QString::fromLocal8Bit(std::strerror(EBUSY)));
}

// No node was added, so opening /dev/video0 fails with ENOENT. The camera stays invalid, the
// problem carries the strerror text, and nothing is applied.
void TestRememberedControls::nodeWithoutControls()
{
    const RememberedControls outcome
        = applyRememberedControls(*Settings::instance(), QStringLiteral("/dev/video0"));
    QVERIFY(!outcome.camera.isValid());
    QCOMPARE(outcome.problem, QString::fromLocal8Bit(std::strerror(ENOENT)));
    QCOMPARE(outcome.applied, 0);
}

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestRememberedControls)
#include "tst_rememberedcontrols.moc"
