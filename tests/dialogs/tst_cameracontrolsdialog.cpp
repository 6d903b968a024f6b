// SPDX-License-Identifier: GPL-2.0-or-later
#include "cameracontrolsdialog.h"
#include "dialogtestsupport.h"
#include "fakevideodevicesystem.h"
#include "settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

#include <cerrno>
#include <cstring>

using Fake = FakeVideoDeviceSystem;

namespace {

// The node path that init adds the fake webcam under.
const QString kCamera = QStringLiteral("/dev/video0");
// The identity Settings files this camera's remembered values under. It matches the name the
// dialog shows, "Fake Camera".
const CameraIdentity fakeCamera { QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") };

/** The dialog's parts, found by their names (a control's editor is named by its key). */
struct ControlsSeen
{
    // Reset and Close are the button box's standard RestoreDefaults and Close buttons.
    explicit ControlsSeen(QDialog& dialog)
        : dialog(dialog)
        , message(dialog.findChild<QLabel*>(QStringLiteral("messageLabel")))
        , camera(dialog.findChild<QLabel*>(QStringLiteral("cameraLabel")))
    {
        auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        reset = box->button(QDialogButtonBox::RestoreDefaults);
        close = box->button(QDialogButtonBox::Close);
    }
    // When the widget named by the key is itself a T, as with the exposure box, it is returned.
    // Otherwise the first T inside it is returned, as with a number's slider and value box. With
    // the default T, the named widget itself is returned, which the tests use to check the whole
    // control's enabled state and tooltip.
    template <typename T = QWidget> T* editor(const char* key) const
    {
        QWidget* found = dialog.findChild<QWidget*>(QLatin1String(key));
        if (!found)
            return nullptr;
        if (auto* itself = qobject_cast<T*>(found))
            return itself;
        return found->findChild<T*>();
    }

    QDialog& dialog;
    QLabel* message;
    QLabel* camera;
    QPushButton* reset;
    QPushButton* close;
};

QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Builds "key=value" pairs, sorts them and joins them with spaces, so comparisons ignore the order
// Settings returns them in. E.g. gain_automatic 1 and gain 180 give "gain=180 gain_automatic=1".
QString sorted(const QList<ControlValue>& values)
{
    QStringList items;
    for (const ControlValue& value : values)
        items << QStringLiteral("%1=%2").arg(value.key).arg(value.value);
    items.sort();
    return items.join(QLatin1Char(' '));
}

// The system's text for an errno value, which the dialog's messages are expected to end with.
QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

class TestCameraControlsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { env.initTestCase(); }
    void init();
    void cleanup();

    void builtFromWhatTheDriverReports();
    void changeGoesToTheCameraAndIsRemembered_data();
    void changeGoesToTheCameraAndIsRemembered();
    void masterSwitchGreysWhatItRules();
    void refusalGivesTheDriversAnswer();
    void resetGivesTheCameraItsDefaults();
    void cameraLeavesAndComesBack();
    void cameraUnpluggedUnderTheDialog();
    void cameraThatCannotBeOpened();
    void sizeIsRemembered();

private:
    // env owns the temporary store and its own fakes; system is a separate fake device system that
    // init installs over env's.
    DialogTestEnvironment env;
    Fake system;
};

void TestCameraControlsDialog::init()
{
    env.init();
    // A fresh fake for each test, so writes, open descriptors and node changes from one test never
    // reach the next.
    system = Fake();
    system.addNode(kCamera, Fake::webcam());
    // Must follow env.init, which would otherwise install env.devices over this fake; env.cleanup
    // still restores what was there before env.init.
    Settings::instance()->setDeviceSystem(&system);
}

void TestCameraControlsDialog::cleanup()
{
    env.cleanup();
    // Each test's dialog is destroyed at the end of its test function, so by now every descriptor
    // it opened must be closed.
    QCOMPARE(system.openDescriptors(), 0);
}

void TestCameraControlsDialog::builtFromWhatTheDriverReports()
{
    // A range of 3 to 20000 is too wide for a slider, so this control should get a value box
    // alone.
    system.nodes[kCamera].controls << Fake::integerControl(
        V4L2_CID_EXPOSURE_ABSOLUTE, "Exposure Time, Absolute", 3, 20000, 250);
    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    ControlsSeen seen(dialog);

    QCOMPARE(dialog.windowTitle(), QStringLiteral("Camera controls"));
    QCOMPARE(dialog.windowModality(), Qt::NonModal);
    QCOMPARE(seen.camera->text(), QStringLiteral("Fake Camera on /dev/video0"));
    QCOMPARE(seen.reset->text(), QStringLiteral("Reset to defaults"));
    QVERIFY(seen.reset->isEnabled());
    QCOMPARE(dialog.devicePath(), kCamera);

    // A number: a slider and its value, with the driver's range and step.
    auto* slider = seen.editor<QSlider>("brightness");
    auto* value = seen.editor<QSpinBox>("brightness");
    QVERIFY(slider && value);
    QCOMPARE(slider->minimum(), -64);
    QCOMPARE(slider->maximum(), 64);
    QCOMPARE(slider->singleStep(), 2);
    QCOMPARE(slider->value(), 20);
    QCOMPARE(value->value(), 20);
    QVERIFY(slider->isEnabled());
    // A number of thousands of values: its box alone, which a slider could not hit.
    auto* exposure = seen.editor<QSpinBox>("exposure_time_absolute");
    QVERIFY(exposure);
    QCOMPARE(exposure->objectName(), QStringLiteral("exposure_time_absolute"));
    QCOMPARE(exposure->maximum(), 20000);
    QCOMPARE(exposure->value(), 250);
    QVERIFY(!seen.editor<QSlider>("exposure_time_absolute"));
    // The write made here is cleared afterwards, so the final check that showing wrote nothing
    // does not count this deliberate change.
    exposure->setValue(300);
    QCOMPARE(system.control(kCamera, V4L2_CID_EXPOSURE_ABSOLUTE)->value, 300);
    system.controlWrites.clear();
    // A switch, and the number it rules greyed while it is on.
    QVERIFY(seen.editor<QCheckBox>("gain_automatic")->isChecked());
    // gain_automatic starts checked, so gain is greyed and carries a tooltip.
    QVERIFY(!seen.editor("gain")->isEnabled());
    QVERIFY(!seen.editor("gain")->toolTip().isEmpty());
    // Menus, with the driver's entries only.
    auto* powerLine = seen.editor<QComboBox>("power_line_frequency");
    QCOMPARE(itemTexts(powerLine), QStringList({ "Disabled", "50 Hz", "60 Hz" }));
    QCOMPARE(powerLine->currentText(), QStringLiteral("50 Hz"));
    auto* scene = seen.editor<QComboBox>("scene_mode");
    QCOMPARE(itemTexts(scene), QStringList({ "Day", "Night" }));
    QCOMPARE(scene->currentText(), QStringLiteral("Night"));
    QCOMPARE(itemTexts(seen.editor<QComboBox>("zoom_steps")), QStringList({ "1", "4" }));
    // An action, and a value the camera only reports.
    QCOMPARE(seen.editor<QPushButton>("white_balance_one_push")->text(),
        QStringLiteral("White Balance, One Push"));
    auto* temperature = seen.editor<QSpinBox>("sensor_temperature");
    QCOMPARE(temperature->value(), 41);
    // A value the camera only reports is shown but greyed.
    QVERIFY(!seen.editor("sensor_temperature")->isEnabled());
    // Disabled, 64-bit and text controls are not shown.
    for (const char* left : { "old_control", "wide_number", "label" })
        QVERIFY2(!seen.editor(left), left);
    // The driver's headings.
    QStringList headings;
    // Headings are told apart from other labels by their bold font; their order is the order of
    // findChildren.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->font().bold())
            headings << label->text();
    }
    QCOMPARE(headings, QStringList({ "User Controls", "Camera Controls" }));
    // Showing changed nothing.
    QVERIFY(system.controlWrites.isEmpty());
}

void TestCameraControlsDialog::changeGoesToTheCameraAndIsRemembered_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<uint32_t>("id");
    QTest::addColumn<int>("asked"); // in the editor's terms
    QTest::addColumn<int>("held"); // what the camera holds and is remembered

    QTest::newRow("slider") << "brightness" << uint32_t(V4L2_CID_BRIGHTNESS) << 40 << 40;
    // The ":value" suffix picks the number's value box instead of its slider.
    QTest::newRow("value box") << "brightness:value" << uint32_t(V4L2_CID_BRIGHTNESS) << -8 << -8;
    // gain_automatic starts checked, so one click asks for 0.
    QTest::newRow("check box") << "gain_automatic" << uint32_t(V4L2_CID_AUTOGAIN) << 0 << 0;
    QTest::newRow("menu") << "power_line_frequency" << uint32_t(V4L2_CID_POWER_LINE_FREQUENCY) << 2
                          << 2;
    // Asking for index 0 ("Day") must write the driver's value 1, because the menu lists only the
    // driver's entries and so its indexes and the driver's values differ.
    QTest::newRow("menu with a hole") << "scene_mode" << Fake::sceneModeId << 0 << 1;
}

void TestCameraControlsDialog::changeGoesToTheCameraAndIsRemembered()
{
    QFETCH(QString, key);
    QFETCH(uint32_t, id);
    QFETCH(int, asked);
    QFETCH(int, held);

    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    ControlsSeen seen(dialog);
    // Strips the suffix, e.g. "brightness:value" becomes "brightness".
    const QByteArray name = key.section(QLatin1Char(':'), 0, 0).toLatin1();
    if (key.endsWith(QLatin1String(":value")))
        seen.editor<QSpinBox>(name)->setValue(asked);
    else if (auto* slider = seen.editor<QSlider>(name))
        slider->setValue(asked);
    else if (auto* box = seen.editor<QCheckBox>(name))
        box->click();
    else if (auto* menu = seen.editor<QComboBox>(name)) {
        // As the user picks an entry: by its place in the list.
        dialog.show();
        menu->setFocus();
        // One arrow key moves one entry, so asked must sit next to the current index. Power line
        // goes Down from 50 Hz (index 1) to index 2; scene mode goes Up from Night (index 1) to
        // Day (index 0).
        QTest::keyClick(menu, asked > menu->currentIndex() ? Qt::Key_Down : Qt::Key_Up);
    }

    // Exactly one write: a number's slider and value box follow each other, and the change must
    // not be written once for each.
    QCOMPARE(system.controlWrites.size(), 1);
    QCOMPARE(system.controlWrites.first().id, id);
    QCOMPARE(system.control(kCamera, id)->value, held);
    QCOMPARE(sorted(Settings::instance()->cameraControlValues(fakeCamera)),
        QStringLiteral("%1=%2").arg(QString::fromLatin1(name)).arg(held));
    // Whichever of the pair was changed, both must now show what the camera holds.
    if (auto* slider = seen.editor<QSlider>(name)) {
        QCOMPARE(slider->value(), held);
        QCOMPARE(seen.editor<QSpinBox>(name)->value(), held);
    }
    QVERIFY(seen.message->text().isEmpty());
}

void TestCameraControlsDialog::masterSwitchGreysWhatItRules()
{
    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    ControlsSeen seen(dialog);
    auto* automatic = seen.editor<QCheckBox>("gain_automatic");

    // The first click turns automatic gain off, which makes gain editable and clears its tooltip.
    automatic->click();
    QVERIFY(seen.editor("gain")->isEnabled());
    QVERIFY(seen.editor("gain")->toolTip().isEmpty());
    seen.editor<QSlider>("gain")->setValue(180);
    QCOMPARE(system.control(kCamera, V4L2_CID_GAIN)->value, 180);
    // Turning automatic gain back on greys gain again. Both values stay remembered, the switch as
    // its last state of 1.
    automatic->click();
    QVERIFY(!seen.editor("gain")->isEnabled());
    QCOMPARE(sorted(Settings::instance()->cameraControlValues(fakeCamera)),
        QStringLiteral("gain=180 gain_automatic=1"));
}

void TestCameraControlsDialog::refusalGivesTheDriversAnswer()
{
    // Makes the fake's write of this control fail with EIO.
    system.nodes[kCamera].control(V4L2_CID_POWER_LINE_FREQUENCY)->refuseWith = EIO;
    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    dialog.show();
    ControlsSeen seen(dialog);
    auto* menu = seen.editor<QComboBox>("power_line_frequency");

    menu->setFocus();
    // Down from 50 Hz asks for 2, and the message names the control and the value asked.
    QTest::keyClick(menu, Qt::Key_Down);
    QCOMPARE(seen.message->text(),
        QStringLiteral("The camera did not take Power Line Frequency = 2: ") + systemError(EIO));
    // The list shows what the camera still holds, and nothing is remembered.
    QCOMPARE(menu->currentText(), QStringLiteral("50 Hz"));
    QVERIFY(Settings::instance()->cameraControlValues(fakeCamera).isEmpty());

    // The next change that is taken clears the message.
    seen.editor<QSlider>("brightness")->setValue(0);
    QVERIFY(seen.message->text().isEmpty());
}

void TestCameraControlsDialog::resetGivesTheCameraItsDefaults()
{
    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    ControlsSeen seen(dialog);
    seen.editor<QCheckBox>("gain_automatic")->click();
    seen.editor<QSlider>("gain")->setValue(7);
    seen.editor<QSlider>("brightness")->setValue(60);
    // Three values are remembered: gain_automatic, gain and brightness.
    QCOMPARE(Settings::instance()->cameraControlValues(fakeCamera).size(), 3);
    // Values of another camera stay.
    const CameraIdentity other { QStringLiteral("Other"), QStringLiteral("usb-9") };
    // A value of another camera, to show that reset forgets only this camera's values.
    Settings::instance()->setCameraControlValue(other, QStringLiteral("zoom"), 3);

    seen.reset->click();
    // Each control goes back to its driver default, scene mode included, and gain is greyed again
    // once automatic gain is back on.
    QCOMPARE(system.control(kCamera, V4L2_CID_BRIGHTNESS)->value, 0);
    QCOMPARE(system.control(kCamera, V4L2_CID_AUTOGAIN)->value, 1);
    QCOMPARE(system.control(kCamera, V4L2_CID_GAIN)->value, 100);
    QCOMPARE(system.control(kCamera, Fake::sceneModeId)->value, 3);
    QCOMPARE(seen.editor<QSlider>("brightness")->value(), 0);
    QVERIFY(seen.editor<QCheckBox>("gain_automatic")->isChecked());
    QVERIFY(!seen.editor("gain")->isEnabled());
    QVERIFY(Settings::instance()->cameraControlValues(fakeCamera).isEmpty());
    QCOMPARE(Settings::instance()->cameraControlValues(other).size(), 1);
    // Buttons are not pressed and read-only values not written.
    for (const Fake::ControlWrite& write : qAsConst(system.controlWrites)) {
        QVERIFY(write.id != Fake::oneShotWhiteBalanceId);
        QVERIFY(write.id != Fake::temperatureId);
    }
    QVERIFY(seen.message->text().isEmpty());
}

void TestCameraControlsDialog::cameraLeavesAndComesBack()
{
    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    ControlsSeen seen(dialog);

    // Releasing closes the device, greys the editors and Reset, clears devicePath and shows the
    // given message.
    dialog.releaseCamera(QStringLiteral("The camera was unplugged."));
    // Nothing holds the node, so the driver can go.
    QCOMPARE(system.openDescriptors(), 0);
    QCOMPARE(seen.message->text(), QStringLiteral("The camera was unplugged."));
    QVERIFY(!seen.editor("brightness")->isEnabled());
    QVERIFY(!seen.reset->isEnabled());
    QVERIFY(dialog.devicePath().isEmpty());

    // Back on another node.
    system.addNode(QStringLiteral("/dev/video2"), system.nodes.take(kCamera));
    dialog.showCamera(QStringLiteral("/dev/video2"));
    QVERIFY(seen.editor("brightness")->isEnabled());
    QVERIFY(seen.reset->isEnabled());
    QVERIFY(seen.message->text().isEmpty());
    QCOMPARE(seen.camera->text(), QStringLiteral("Fake Camera on /dev/video2"));
}

void TestCameraControlsDialog::cameraUnpluggedUnderTheDialog()
{
    CameraControlsDialog dialog;
    dialog.showCamera(kCamera);
    ControlsSeen seen(dialog);
    // The node vanishes while the dialog still shows it; the next change fails, and the dialog
    // releases the camera itself.
    system.removeNode(kCamera);

    seen.editor<QSlider>("brightness")->setValue(30);
    QCOMPARE(system.openDescriptors(), 0);
    QCOMPARE(seen.message->text(), QStringLiteral("The camera is not connected."));
    QVERIFY(!seen.editor("brightness")->isEnabled());
    QVERIFY(Settings::instance()->cameraControlValues(fakeCamera).isEmpty());
}

void TestCameraControlsDialog::cameraThatCannotBeOpened()
{
    CameraControlsDialog dialog;
    // No node exists at this path, so opening fails with ENOENT and no editors are built.
    dialog.showCamera(QStringLiteral("/dev/video5"));
    ControlsSeen seen(dialog);
    QCOMPARE(
        seen.message->text(), QStringLiteral("Cannot open /dev/video5: ") + systemError(ENOENT));
    QVERIFY(!seen.reset->isEnabled());
    QVERIFY(!seen.editor("brightness"));
}

void TestCameraControlsDialog::sizeIsRemembered()
{
    {
        // The inner scope ends the dialog before the stored size is read, so the check covers
        // whatever closing or destroying it writes.
        CameraControlsDialog dialog;
        QCOMPARE(dialog.size(), QSize(460, 540));
        dialog.show();
        dialog.resize(500, 600);
        ControlsSeen(dialog).close->click();
        QVERIFY(!dialog.isVisible());
    }
    QCOMPARE(
        QSettings().value(QStringLiteral("cameracontrolsdialog_size")).toSize(), QSize(500, 600));
    // A new dialog starts at the remembered size instead of the default one.
    CameraControlsDialog again;
    QCOMPARE(again.size(), QSize(500, 600));
}

QTEST_MAIN(TestCameraControlsDialog)
#include "tst_cameracontrolsdialog.moc"
