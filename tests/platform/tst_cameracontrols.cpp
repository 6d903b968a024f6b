// SPDX-License-Identifier: GPL-2.0-or-later
#include "cameracontrols.h"
#include "fakevideodevicesystem.h"

#include <QtTest>

#include <cerrno>
#include <cstring>

using Fake = FakeVideoDeviceSystem;

// Lets CameraNodeState be a column type in probeTellsBusyFromMissing_data.
Q_DECLARE_METATYPE(CameraNodeState)

namespace {

const QString kCamera = QStringLiteral("/dev/video0");

const uint32_t brightnessId = V4L2_CID_BRIGHTNESS;
const uint32_t autoGainId = V4L2_CID_AUTOGAIN;
const uint32_t gainId = V4L2_CID_GAIN;
const uint32_t powerLineId = V4L2_CID_POWER_LINE_FREQUENCY;
// The first of webcam()'s controls without a standard id; the rows reach the others by offset, as
// firstPrivateId + 3 for the sensor temperature.
const uint32_t firstPrivateId = Fake::sceneModeId;

// Returns a pointer into @p controls, valid only while that list lives, or nullptr when no key
// matches.
const CameraControl* find(const QList<CameraControl>& controls, const QString& key)
{
    for (const CameraControl& control : controls) {
        if (control.key == key)
            return &control;
    }
    return nullptr;
}

// Writes each entry as value=label in list order, e.g. "0=Disabled 1=50 Hz 2=60 Hz"; an index the
// driver skips shows as a gap, as in "1=Day 3=Night".
QString describeMenu(const CameraControl& control)
{
    QStringList items;
    for (const CameraControl::MenuItem& item : control.menu)
        items << QStringLiteral("%1=%2").arg(item.value).arg(item.label);
    return items.join(QLatin1Char(' '));
}

} // namespace

class TestCameraControls : public QObject
{
    Q_OBJECT

private slots:
    void controlKey_data();
    void controlKey();
    void listsWhatTheDriverOffers_data();
    void listsWhatTheDriverOffers();
    void inactiveFollowsItsMaster();
    void setValueGivesTheDriversAnswer_data();
    void setValueGivesTheDriversAnswer();
    void openFailures_data();
    void openFailures();
    void findsTheSameCameraOnAnotherNode();
    void probeTellsBusyFromMissing_data();
    void probeTellsBusyFromMissing();
    void applyRetriesWhatWaitedForAnother();
    void applyReportsRefusals();
};

// The rows pin controlKey's rule: lower case, each run of other characters becomes one underscore,
// none at either end; "Schärfe" gives "sch_rfe" because ä is not ASCII.
void TestCameraControls::controlKey_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("key");
    QTest::newRow("one word") << "Brightness"
                              << "brightness";
    QTest::newRow("comma and blank become one underscore") << "White Balance, Automatic"
                                                           << "white_balance_automatic";
    QTest::newRow("brackets") << "Exposure Time, Absolute (x100us)"
                              << "exposure_time_absolute_x100us";
    QTest::newRow("nothing at either end") << "  (Focus)  "
                                           << "focus";
    QTest::newRow("digits stay") << "8-bit Mode"
                                 << "8_bit_mode";
    QTest::newRow("letters beyond ASCII count as gaps") << "Schärfe"
                                                        << "sch_rfe";
}

void TestCameraControls::controlKey()
{
    QFETCH(QString, name);
    QFETCH(QString, key);
    QCOMPARE(::controlKey(name), key);
}

void TestCameraControls::listsWhatTheDriverOffers_data()
{
    QTest::addColumn<bool>("oldRequests");
    QTest::newRow("VIDIOC_QUERY_EXT_CTRL") << false;
    QTest::newRow("driver with VIDIOC_QUERYCTRL only") << true;
}

// Runs once per way of querying controls; both rows must yield the same list, identity and values.
void TestCameraControls::listsWhatTheDriverOffers()
{
    QFETCH(bool, oldRequests);
    Fake system;
    Fake::Node node = Fake::webcam();
    node.oldControlRequests = oldRequests;
    system.addNode(kCamera, node);

    CameraControls camera(system);
    QString error;
    QVERIFY2(camera.open(kCamera, &error), qPrintable(error));
    QCOMPARE(camera.identity().card, QStringLiteral("Fake Camera"));
    QCOMPARE(camera.identity().busInfo, QStringLiteral("usb-fake-1"));
    const QList<CameraControl> controls = camera.controls();

    QStringList keys;
    for (const CameraControl& control : controls)
        keys << control.key;
    // Driver order is kept; webcam()'s disabled, 64-bit and text controls have no key here because
    // they are left out.
    QCOMPARE(keys,
        QStringList({ "brightness", "gain_automatic", "gain", "power_line_frequency", "scene_mode",
            "zoom_steps", "white_balance_one_push", "sensor_temperature" }));

    const CameraControl* brightness = find(controls, QStringLiteral("brightness"));
    QCOMPARE(brightness->name, QStringLiteral("Brightness"));
    QCOMPARE(brightness->section, QStringLiteral("User Controls"));
    QCOMPARE(brightness->type, CameraControl::Type::Integer);
    QCOMPARE(brightness->minimum, qint64(-64));
    QCOMPARE(brightness->maximum, qint64(64));
    QCOMPARE(brightness->step, qint64(2));
    QCOMPARE(brightness->defaultValue, qint64(0));
    QCOMPARE(brightness->value, qint64(20));
    // Values come from webcam(): range -64 to 64, step 2, default 0, current 20.
    QVERIFY(brightness->canChange() && brightness->hasValue() && !brightness->inactive);

    QCOMPARE(find(controls, QStringLiteral("gain_automatic"))->type, CameraControl::Type::Boolean);
    // Gain is inactive because its master, gain_automatic, is on.
    QVERIFY(find(controls, QStringLiteral("gain"))->inactive);

    const CameraControl* powerLine = find(controls, QStringLiteral("power_line_frequency"));
    QCOMPARE(powerLine->type, CameraControl::Type::Menu);
    QCOMPARE(describeMenu(*powerLine), QStringLiteral("0=Disabled 1=50 Hz 2=60 Hz"));
    // The value is the menu index, so 1 means "50 Hz".
    QCOMPARE(powerLine->value, qint64(1));
    const CameraControl* scene = find(controls, QStringLiteral("scene_mode"));
    QCOMPARE(scene->section, QStringLiteral("Camera Controls"));
    QCOMPARE(describeMenu(*scene), QStringLiteral("1=Day 3=Night"));
    const CameraControl* zoom = find(controls, QStringLiteral("zoom_steps"));
    QCOMPARE(zoom->type, CameraControl::Type::IntegerMenu);
    // For an integer menu the label is the driver's number, so indices 0 and 1 read 1 and 4.
    QCOMPARE(describeMenu(*zoom), QStringLiteral("0=1 1=4"));

    const CameraControl* push = find(controls, QStringLiteral("white_balance_one_push"));
    QCOMPARE(push->type, CameraControl::Type::Button);
    QVERIFY(!push->hasValue());
    const CameraControl* temperature = find(controls, QStringLiteral("sensor_temperature"));
    // A read-only control has no value to set, yet its current reading, 41, is still reported.
    QVERIFY(temperature->readOnly && !temperature->canChange() && !temperature->hasValue());
    QCOMPARE(temperature->value, qint64(41));

    camera.close();
    // Closing must hand back the descriptor and drop the cached list.
    QCOMPARE(system.openDescriptors(), 0);
    QVERIFY(camera.controls().isEmpty());
}

// Gain's inactive flag must follow the master after each setValue, so controls() reflects the
// driver's state after the write.
void TestCameraControls::inactiveFollowsItsMaster()
{
    Fake system;
    system.addNode(kCamera, Fake::webcam());
    CameraControls camera(system);
    QString error;
    QVERIFY(camera.open(kCamera, &error));

    QVERIFY(camera.setValue(autoGainId, 0, &error));
    QVERIFY(!find(camera.controls(), QStringLiteral("gain"))->inactive);
    QVERIFY(camera.setValue(autoGainId, 1, &error));
    QVERIFY(find(camera.controls(), QStringLiteral("gain"))->inactive);
}

void TestCameraControls::setValueGivesTheDriversAnswer_data()
{
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<qint64>("value");
    // Each row sets one control and expects either success (empty error) or the strerror text,
    // plus the value the driver holds afterwards.
    QTest::addColumn<QString>("error"); // empty: taken
    QTest::addColumn<qint64>("held"); // what the driver holds afterwards
    QTest::addColumn<bool>("unplugged");

    QTest::newRow("taken") << brightnessId << qint64(-30) << QString() << qint64(-30) << false;
    // 500 lies above the maximum of 64; the driver keeps 64 and the call still counts as taken.
    QTest::newRow("clamped by the driver")
        << brightnessId << qint64(500) << QString() << qint64(64) << false;
    // Scene mode has entries 1 and 3 only, so 2 fails with EINVAL and Night (3) stays.
    QTest::newRow("menu entry that is a hole")
        << firstPrivateId << qint64(2) << QString::fromLocal8Bit(std::strerror(EINVAL)) << qint64(3)
        << false;
    // firstPrivateId + 3 is the read-only sensor temperature: EACCES, and 41 stays.
    QTest::newRow("read-only") << firstPrivateId + 3 << qint64(1)
                               << QString::fromLocal8Bit(std::strerror(EACCES)) << qint64(41)
                               << false;
    // The power line frequency refuses through refuseWith set in the test below; it stays at 1.
    QTest::newRow("refused by the driver")
        << powerLineId << qint64(2) << QString::fromLocal8Bit(std::strerror(EBUSY)) << qint64(1)
        << false;
    // 2^33 cannot fit the 32-bit value of VIDIOC_S_CTRL, so it is refused with ERANGE and
    // brightness stays 20.
    QTest::newRow("beyond 32 bits")
        << brightnessId << (qint64(1) << 33) << QString::fromLocal8Bit(std::strerror(ERANGE))
        << qint64(20) << false;
    // The node vanishes after open, so the open descriptor fails with ENODEV and the control list
    // must empty.
    QTest::newRow("camera unplugged")
        << brightnessId << qint64(5) << QString::fromLocal8Bit(std::strerror(ENODEV)) << qint64(20)
        << true;
}

void TestCameraControls::setValueGivesTheDriversAnswer()
{
    QFETCH(uint32_t, id);
    QFETCH(qint64, value);
    QFETCH(QString, error);
    QFETCH(qint64, held);
    QFETCH(bool, unplugged);

    Fake system;
    Fake::Node node = Fake::webcam();
    // Only the power line control refuses; the other rows use other controls.
    node.control(powerLineId)->refuseWith = EBUSY;
    system.addNode(kCamera, node);
    CameraControls camera(system);
    QString problem;
    QVERIFY(camera.open(kCamera, &problem));
    if (unplugged)
        system.removeNode(kCamera);

    QCOMPARE(camera.setValue(id, value, &problem), error.isEmpty());
    QCOMPARE(problem, error);
    // A removed node has no controls to read back, so the unplugged row checks the cached list
    // instead.
    if (!unplugged)
        QCOMPARE(qint64(system.control(kCamera, id)->value), held);
    else
        QVERIFY(camera.controls().isEmpty());
    camera.close();
    // Even after ENODEV, close must release the descriptor, and it must never close one the system
    // did not hand out.
    QCOMPARE(system.openDescriptors(), 0);
    QCOMPARE(system.badCloses, 0);
}

void TestCameraControls::openFailures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    // /dev/video3 is never added, so open fails with ENOENT.
    QTest::newRow("missing") << "/dev/video3" << QString::fromLocal8Bit(std::strerror(ENOENT));
    // Open asks for write access, which a read-only node refuses with EACCES.
    QTest::newRow("read-only node")
        << "/dev/video1" << QString::fromLocal8Bit(std::strerror(EACCES));
    // The node answers VIDIOC_QUERYCAP but offers no video capture, so the message is a text
    // rather than an errno.
    QTest::newRow("metadata node") << "/dev/video2"
                                   << "not a video capture device";
    QTest::newRow("not a V4L2 device") << "/dev/video4"
                                       << "not a video capture device";
}

void TestCameraControls::openFailures()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    Fake system;
    Fake::Node readOnly = Fake::webcam();
    readOnly.readOnly = true;
    system.addNode(QStringLiteral("/dev/video1"), readOnly);
    Fake::Node metadata = Fake::webcam();
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE;
    system.addNode(QStringLiteral("/dev/video2"), metadata);
    Fake::Node other;
    other.isCaptureDevice = false;
    system.addNode(QStringLiteral("/dev/video4"), other);

    CameraControls camera(system);
    QString problem;
    QVERIFY(!camera.open(path, &problem));
    QCOMPARE(problem, error);
    QVERIFY(!camera.isOpen());
    QVERIFY(!camera.identity().isValid());
    // cameraIdentity must also yield nothing for every failing path, and no path may leave a
    // descriptor open.
    QVERIFY(!cameraIdentity(path, system));
    QCOMPARE(system.openDescriptors(), 0);
}

void TestCameraControls::findsTheSameCameraOnAnotherNode()
{
    Fake system;
    Fake::Node other = Fake::webcam();
    other.busInfo = "usb-fake-2";
    system.addNode(QStringLiteral("/dev/video0"), other);
    // A camera's metadata node comes first, with the same name and bus.
    Fake::Node metadata = Fake::webcam();
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE;
    system.addNode(QStringLiteral("/dev/video2"), metadata);
    system.addNode(QStringLiteral("/dev/video3"), Fake::webcam());

    const CameraIdentity wanted { QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") };
    // /dev/video0 has another bus and /dev/video2 matches but offers metadata only, so the number
    // returned is 3, from /dev/video3.
    QCOMPARE(findCamera(wanted, system), std::optional<int>(3));
    QCOMPARE(*cameraIdentity(QStringLiteral("/dev/video0"), system),
        (CameraIdentity { QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-2") }));
    // No node on that bus gives an empty optional.
    QVERIFY(!findCamera({ QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-9") }, system));
    QCOMPARE(system.openDescriptors(), 0);
}

void TestCameraControls::probeTellsBusyFromMissing_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<CameraNodeState>("state");
    QTest::newRow("usable") << "/dev/video0" << CameraNodeState::Usable;
    // A busy node fails VIDIOC_S_FMT with EBUSY, which the probe must tell apart from the other
    // states.
    QTest::newRow("another program captures") << "/dev/video1" << CameraNodeState::Busy;
    QTest::newRow("no node") << "/dev/video7" << CameraNodeState::Missing;
    // A read-only node refuses write access, which counts as no permission, not as missing.
    QTest::newRow("no permission") << "/dev/video2" << CameraNodeState::NoAccess;
    QTest::newRow("not a camera") << "/dev/video3" << CameraNodeState::NotACamera;
}

void TestCameraControls::probeTellsBusyFromMissing()
{
    QFETCH(QString, path);
    QFETCH(CameraNodeState, state);
    Fake system;
    system.addNode(QStringLiteral("/dev/video0"), Fake::webcam());
    Fake::Node busy = Fake::webcam();
    busy.busy = true;
    system.addNode(QStringLiteral("/dev/video1"), busy);
    Fake::Node readOnly = Fake::webcam();
    readOnly.readOnly = true;
    system.addNode(QStringLiteral("/dev/video2"), readOnly);
    Fake::Node other;
    other.isCaptureDevice = false;
    system.addNode(QStringLiteral("/dev/video3"), other);

    QCOMPARE(probeCameraNode(path, system), state);
    QCOMPARE(system.openDescriptors(), 0);
}

// Exposure is refused with EACCES while its mode holds 3, so the writes must be retried once the
// mode changes.
void TestCameraControls::applyRetriesWhatWaitedForAnother()
{
    // Manual exposure is listed before its mode and refused while the mode is automatic.
    const uint32_t exposureId = V4L2_CID_EXPOSURE_ABSOLUTE;
    // A further private id for the exposure mode control.
    const uint32_t modeId = firstPrivateId + 10;
    Fake::Node node = Fake::webcam();
    Fake::Control exposure
        = Fake::integerControl(exposureId, "Exposure Time, Absolute", 3, 2047, 250);
    exposure.masterId = modeId;
    // The mode's default is 3, so exposure starts inactive and refused.
    exposure.masterValue = 3;
    exposure.refusedWhileInactive = true;
    // Appended after webcam()'s controls, so driver order puts exposure before its mode and the
    // first write of exposure fails.
    node.controls << exposure
                  << Fake::menuControl(modeId, "Auto Exposure",
                         { { 1, "Manual Mode" }, { 3, "Aperture Priority Mode" } }, 3);
    Fake system;
    system.addNode(kCamera, node);
    CameraControls camera(system);
    QString error;
    QVERIFY(camera.open(kCamera, &error));

    const QList<ControlRefusal> refused = applyControlValues(camera,
        { { QStringLiteral("auto_exposure"), 1 }, { QStringLiteral("exposure_time_absolute"), 400 },
            { QStringLiteral("brightness"), -10 } });
    // Empty because the retry after the mode change succeeded.
    QVERIFY(refused.isEmpty());
    QCOMPARE(system.control(kCamera, exposureId)->value, 400);
    QCOMPARE(system.control(kCamera, modeId)->value, 1);
    QCOMPARE(system.control(kCamera, brightnessId)->value, -10);
    // In the driver's order (brightness, exposure, mode), then the refused exposure again.
    QStringList order;
    for (const Fake::ControlWrite& write : qAsConst(system.controlWrites))
        order << QString::number(write.id, 16);
    QCOMPARE(order,
        QStringList({ QString::number(brightnessId, 16), QString::number(exposureId, 16),
            QString::number(modeId, 16), QString::number(exposureId, 16) }));
}

// The test expects an unknown key ("focus") first and a driver refusal (brightness, EIO) after,
// each with its reason.
void TestCameraControls::applyReportsRefusals()
{
    Fake::Node node = Fake::webcam();
    node.control(brightnessId)->refuseWith = EIO;
    Fake system;
    system.addNode(kCamera, node);
    CameraControls camera(system);
    QString error;
    QVERIFY(camera.open(kCamera, &error));

    const QList<ControlRefusal> refused = applyControlValues(camera,
        { { QStringLiteral("brightness"), 10 }, { QStringLiteral("focus"), 3 },
            { QStringLiteral("gain_automatic"), 0 } });
    QCOMPARE(refused.size(), 2);
    QCOMPARE(refused.at(0).key, QStringLiteral("focus"));
    QCOMPARE(refused.at(0).reason, QStringLiteral("no such control"));
    QCOMPARE(refused.at(1).key, QStringLiteral("brightness"));
    QCOMPARE(refused.at(1).value, qint64(10));
    QCOMPARE(refused.at(1).reason, QString::fromLocal8Bit(std::strerror(EIO)));
    // What was taken stays taken.
    QCOMPARE(system.control(kCamera, autoGainId)->value, 0);
}

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestCameraControls)
#include "tst_cameracontrols.moc"
