// SPDX-License-Identifier: GPL-2.0-or-later
#include "dialogcontrols.h"
#include "dialogtestsupport.h"
#include "motionsettingsdialog.h"
#include "programsettingsdialog.h"
#include "settings.h"
#include "webcamsettingsdialog.h"

#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

// What the three settings dialogs have in common: they open with the stored
// values and OK disabled, the first change enables OK for good, OK stores every
// key of the dialog and its size, and any other way out stores nothing.

namespace {

// Selects which of the three dialogs a data row is about; open(), sizeKey() and kindName() each
// switch over it, so a new kind needs a case in all three.
enum class Kind
{
    Webcam,
    Motion,
    Program
};

// Builds a fresh dialog of the given kind on the heap. The unique_ptr gives each test row its own
// dialog, and it is destroyed when the row ends.
std::unique_ptr<QDialog> open(Kind kind)
{
    switch (kind) {
    case Kind::Webcam:
        return std::make_unique<WebCamSettingsDialog>();
    case Kind::Motion:
        return std::make_unique<MotionSettingsDialog>();
    case Kind::Program:
        return std::make_unique<ProgramSettingsDialog>();
    }
    return nullptr;
}

// The store key under which each dialog keeps its window size. The three keys share no pattern, so
// they are spelled out here. okStoresEveryKeyAndSize() adds the key to its expected list and reads
// the size back from it.
QString sizeKey(Kind kind)
{
    switch (kind) {
    case Kind::Webcam:
        return QStringLiteral("webcamsettingsdialog_size");
    case Kind::Motion:
        return QStringLiteral("motiondetectionsettings_dialog");
    case Kind::Program:
        return QStringLiteral("ProgramSettingsdialog_size");
    }
    return QString();
}

// Looks up the child named "buttonBox" and returns one of its standard buttons. The dialog must
// have such a child, because the result of findChild is used without a check.
QPushButton* button(QDialog& dialog, QDialogButtonBox::StandardButton which)
{
    return dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"))->button(which);
}

// Prefix for data row names, so that a failing row reads, for example, "motion: delay".
const char* kindName(Kind kind)
{
    switch (kind) {
    case Kind::Webcam:
        return "webcam";
    case Kind::Motion:
        return "motion";
    case Kind::Program:
        return "program";
    }
    return "";
}

/** Something a user does to an open dialog. */
using Action = std::function<void(QDialog&)>;
/** The same, to the controls of one kind of dialog. */
template <typename Controls> using Step = std::function<void(Controls&)>;

/** A row of firstChangeEnablesOk(): @p change, then @p changeBack, on a @p kind dialog. */
template <typename Controls>
void addChangeRow(Kind kind, const char* name, Step<Controls> change, Step<Controls> changeBack)
{
    // Wraps a step written against the typed controls into an Action on a plain QDialog. The
    // Controls view is built from the dialog only when the action runs, which lets rows for all
    // three kinds share one Action column.
    const auto onControls = [](Step<Controls> step) {
        return Action([step](QDialog& d) {
            Controls c(d);
            step(c);
        });
    };
    // Fills the columns in the order firstChangeEnablesOk_data() declares them: kind, change,
    // changeBack. For example, "webcam: fps" gets Webcam, stepUp and stepDown.
    QTest::addRow("%s: %s", kindName(kind), name)
        << kind << onControls(change) << onControls(changeBack);
}

} // namespace

// Declaring Kind and Action as metatypes lets them be stored in QTest data columns and read back
// with QFETCH.
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(Action)

class TestSettingsDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    // Runs after every row of every test function, so each row starts from whatever state
    // env.init() sets up.
    void cleanup() { env.cleanup(); }

    void opensWithOkDisabled_data();
    void opensWithOkDisabled();
    void firstChangeEnablesOk_data();
    void firstChangeEnablesOk();
    void okStoresEveryKeyAndSize_data();
    void okStoresEveryKeyAndSize();
    void closingWithoutOkWritesNothing_data();
    void closingWithoutOkWritesNothing();

private:
    // Shared test environment; the slots of the same names forward to its initTestCase(), init()
    // and cleanup().
    DialogTestEnvironment env;
    // Holds the folder "second". closingWithoutOkWritesNothing() answers the program dialog's
    // folder chooser with that folder.
    QTemporaryDir folders;
};

void TestSettingsDialogs::initTestCase()
{
    env.initTestCase();
    QVERIFY(folders.isValid());
    // Created once before any row, because the data function captures the folder's path.
    QVERIFY(QDir(folders.path()).mkpath(QStringLiteral("second")));
}

void TestSettingsDialogs::init()
{
    env.init();
    // Registers device numbers 0 and 1 before every test, so the webcam dialog's device box has an
    // entry at index 1 to switch to.
    env.devices.addDevices({ 0, 1 });
}

void TestSettingsDialogs::opensWithOkDisabled_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QSize>("size");

    QTest::newRow("webcam") << Kind::Webcam << "Webcam Settings" << QSize(355, 220);
    QTest::newRow("motion") << Kind::Motion << "Motion Detection settings" << QSize(260, 200);
    QTest::newRow("program") << Kind::Program << "Program Settings" << QSize(355, 350);
}

void TestSettingsDialogs::opensWithOkDisabled()
{
    QFETCH(Kind, kind);
    QFETCH(QString, title);
    QFETCH(QSize, size);

    // Nothing is stored at this point, so each dialog must open at its built-in size from the data
    // row.
    const std::unique_ptr<QDialog> dialog = open(kind);

    QCOMPARE(dialog->windowTitle(), title);
    QVERIFY(!button(*dialog, QDialogButtonBox::Ok)->isEnabled());
    QVERIFY(button(*dialog, QDialogButtonBox::Cancel)->isEnabled());
    QCOMPARE(dialog->size(), size);
    // Just opening a dialog must not write any key.
    QVERIFY(storedKeys().isEmpty());
}

void TestSettingsDialogs::firstChangeEnablesOk_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Action>("change");
    QTest::addColumn<Action>("changeBack");

    // Fixes the kind to Webcam and the template argument to WebcamControls, so plain lambdas
    // convert to Step<WebcamControls>.
    const auto webcam
        = [](const char* name, Step<WebcamControls> change, Step<WebcamControls> changeBack) {
              addChangeRow(Kind::Webcam, name, change, changeBack);
          };
    webcam(
        "Flip", [](WebcamControls& c) { c.flip->click(); },
        [](WebcamControls& c) { c.flip->click(); });
    webcam(
        "Add timestamp", [](WebcamControls& c) { c.timestamp->click(); },
        [](WebcamControls& c) { c.timestamp->click(); });
    webcam(
        "fps", [](WebcamControls& c) { c.fps->stepUp(); },
        [](WebcamControls& c) { c.fps->stepDown(); });
    webcam(
        "device", [](WebcamControls& c) { c.device->setCurrentIndex(1); },
        [](WebcamControls& c) { c.device->setCurrentIndex(0); });
    webcam(
        "video size", [](WebcamControls& c) { c.videoSize->setCurrentIndex(2); },
        [](WebcamControls& c) { c.videoSize->setCurrentIndex(0); });
    // MP4 with sound is stored, so that the sound choices can be used.
    webcam(
        "video format", [](WebcamControls& c) { c.videoFormat->setCurrentIndex(0); },
        [](WebcamControls& c) { c.videoFormat->setCurrentIndex(1); });
    webcam(
        "Record sound", [](WebcamControls& c) { c.recordSound->click(); },
        [](WebcamControls& c) { c.recordSound->click(); });
    webcam(
        "sound source", [](WebcamControls& c) { c.soundSource->setText("alsa_input.usb"); },
        [](WebcamControls& c) { c.soundSource->clear(); });

    const auto motion
        = [](const char* name, Step<MotionControls> change, Step<MotionControls> changeBack) {
              addChangeRow(Kind::Motion, name, change, changeBack);
          };
    // Builds a step that clicks the check box selected by a pointer to a MotionControls member. A
    // second click restores the box, so the same step serves as both change and change back.
    auto toggle = [](QCheckBox* MotionControls::*box) {
        return [box](MotionControls& c) { (c.*box)->click(); };
    };
    motion("Enable Motion Detector", toggle(&MotionControls::detector),
        toggle(&MotionControls::detector));
    motion("Disable display", toggle(&MotionControls::disableDisplay),
        toggle(&MotionControls::disableDisplay));
    motion("Show Global marker", toggle(&MotionControls::globalMarker),
        toggle(&MotionControls::globalMarker));
    motion("Show Local Markers", toggle(&MotionControls::localMarkers),
        toggle(&MotionControls::localMarkers));
    motion("Save on Motion", toggle(&MotionControls::saveOnMotion),
        toggle(&MotionControls::saveOnMotion));
    motion(
        "minimum moving area", [](MotionControls& c) { c.area->stepUp(); },
        [](MotionControls& c) { c.area->stepDown(); });
    motion(
        "frames in a row", [](MotionControls& c) { c.frames->stepUp(); },
        [](MotionControls& c) { c.frames->stepDown(); });
    motion("Ignore changes of the whole picture's light", toggle(&MotionControls::ignoreLight),
        toggle(&MotionControls::ignoreLight));
    // Sets the threshold directly to 31 and back to 30, rather than stepping it as the other
    // number fields are.
    motion(
        "threshold", [](MotionControls& c) { c.threshold->setValue(31); },
        [](MotionControls& c) { c.threshold->setValue(30); });
    motion(
        "delay", [](MotionControls& c) { c.delay->stepUp(); },
        [](MotionControls& c) { c.delay->stepDown(); });
    // These two are radio choices, so the change back clicks the other button (images) instead of
    // clicking the same one again.
    motion(
        "Save video", [](MotionControls& c) { c.video->click(); },
        [](MotionControls& c) { c.images->click(); });
    motion(
        "pre-roll", [](MotionControls& c) { c.preRoll->stepUp(); },
        [](MotionControls& c) { c.preRoll->stepDown(); });
    motion(
        "mask", [](MotionControls& c) { c.mask->setText("/m.png"); },
        [](MotionControls& c) { c.mask->clear(); });
    motion(
        "command", [](MotionControls& c) { c.eventCommand->setText("true"); },
        [](MotionControls& c) { c.eventCommand->clear(); });
    motion(
        "folder limit", [](MotionControls& c) { c.maxFolder->stepUp(); },
        [](MotionControls& c) { c.maxFolder->stepDown(); });

    // Each program check box becomes one row, named by its label and reached through a member
    // pointer.
    const QList<QPair<const char*, QCheckBox * ProgramControls::*>> programBoxes {
        { "Autostart", &ProgramControls::autostart },
        { "Start minimized", &ProgramControls::startMinimized },
        { "Minimize to Tray", &ProgramControls::tray },
    };
    for (const auto& [name, box] : programBoxes) {
        // The init-capture is needed because a structured binding cannot be captured by a lambda
        // in C++17.
        const Step<ProgramControls> click = [box = box](ProgramControls& c) { (c.*box)->click(); };
        addChangeRow(Kind::Program, name, click, click);
    }
}

void TestSettingsDialogs::firstChangeEnablesOk()
{
    QFETCH(Kind, kind);
    QFETCH(Action, change);
    QFETCH(Action, changeBack);

    // Everything enabled and shown, so that each control can be used.
    Settings::instance()->setMotionDetection(true);
    Settings::instance()->setSaveOnMotion(true);
    Settings::instance()->setVideoFormat(QStringLiteral("mp4"));
    Settings::instance()->setRecordSound(true);
    // Opened after the settings above are set, so the dialog loads them with every dependent
    // control enabled.
    const std::unique_ptr<QDialog> dialog = open(kind);
    QPushButton* ok = button(*dialog, QDialogButtonBox::Ok);
    // Shown before any change, as a user would see it.
    dialog->show();
    QVERIFY(!ok->isEnabled());

    // Once the change enables OK, the change back must leave it enabled even though every value is
    // the same as at the start.
    change(*dialog);
    QVERIFY(ok->isEnabled());
    changeBack(*dialog);
    QVERIFY(ok->isEnabled());
    // Ticking a box is not an autostart request; only OK is.
    QVERIFY(env.desktop.requests.isEmpty());
}

void TestSettingsDialogs::okStoresEveryKeyAndSize_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Action>("change");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QStringList>("keys"); // besides the size

    // Actiond and changed back: OK stores every key, changed or not.
    QTest::newRow("webcam") << Kind::Webcam << Action([](QDialog& d) {
        // Two clicks leave flip as it was, yet OK becomes enabled. Storing then proves OK writes
        // unchanged keys too.
        WebcamControls c(d);
        c.flip->click();
        c.flip->click();
    }) << QSize(480, 330)
                            << QStringList { "device_number", "flip", "limit_fps", "record_sound",
                                   "recorded_video_size", "sound_source", "timestamp",
                                   "video_format" };
    // A single click on the detector box is enough to enable OK for this dialog.
    QTest::newRow("motion") << Kind::Motion
                            << Action([](QDialog& d) { MotionControls(d).detector->click(); })
                            << QSize(520, 640)
                            << QStringList { "capture_image_delay", "detection_threshold",
                                   "disable_display", "image_capture_mode", "max_folder_mb",
                                   "ignore_light_changes", "min_motion_area_percent",
                                   "min_motion_frames", "motion_detection", "motion_mask",
                                   "on_event_command", "pre_motion_seconds", "save_on_motion",
                                   "show_component_markers", "show_global_marker" };
    // The expected keys for this dialog are only save_path, start_minimized and tray.
    QTest::newRow("program") << Kind::Program << Action([](QDialog& d) {
        ProgramControls(d).startMinimized->click();
    }) << QSize(400, 260) << QStringList { "save_path", "start_minimized", "tray" };
}

void TestSettingsDialogs::okStoresEveryKeyAndSize()
{
    QFETCH(Kind, kind);
    QFETCH(Action, change);
    QFETCH(QSize, size);
    QFETCH(QStringList, keys);

    const std::unique_ptr<QDialog> dialog = open(kind);
    dialog->show();
    // Resized after show(), so the size stored on OK is this one rather than the built-in one.
    dialog->resize(size);
    change(*dialog);
    button(*dialog, QDialogButtonBox::Ok)->click();

    // OK must both hide the dialog and accept it.
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The size key is added to the expected list, and the list is sorted so the rows can list keys
    // in any order. This relies on storedKeys() returning keys in sorted order.
    keys << sizeKey(kind);
    keys.sort();
    QCOMPARE(storedKeys(), keys);
    QCOMPARE(QSettings().value(sizeKey(kind)).toSize(), size);

    // A freshly opened dialog of the same kind must come back at the size just stored.
    QCOMPARE(open(kind)->size(), size);
}

void TestSettingsDialogs::closingWithoutOkWritesNothing_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Action>("changeEverything");
    QTest::addColumn<Action>("dismiss");

    // Computed once and captured by value into the program dialog's action, which runs later in
    // the test function.
    const QString folder = folders.filePath(QStringLiteral("second"));
    const QList<QPair<Kind, Action>> dialogs {
        { Kind::Webcam,
            [](QDialog& d) {
                WebcamControls c(d);
                // The resize is part of "everything", so on rejection the size key must not be
                // written either.
                d.resize(500, 300);
                c.device->setCurrentIndex(1);
                c.videoSize->setCurrentIndex(2);
                c.fps->setValue(30);
                c.flip->click();
                c.timestamp->click();
                c.videoFormat->setCurrentIndex(1);
                c.recordSound->click();
                c.soundSource->setText(QStringLiteral("alsa_input.usb"));
            } },
        { Kind::Motion,
            [](QDialog& d) {
                MotionControls c(d);
                d.resize(420, 360);
                c.detector->click();
                c.saveOnMotion->click();
                c.video->click();
                c.threshold->setValue(70);
                c.area->setValue(20.0);
                c.globalMarker->click();
            } },
        { Kind::Program,
            [folder](QDialog& d) {
                ProgramControls c(d);
                d.resize(400, 260);
                ChooserSeen seen;
                // The answerer must exist before the click, because the chooser is modal and would
                // otherwise block the test.
                auto answerer = answerChooser(folder, seen);
                c.choose->click();
                QVERIFY(answerer->answered());
                c.autostart->click();
                c.startMinimized->click();
                c.tray->click();
            } },
    };
    // Three ways to leave without OK; each must reject the dialog.
    const QList<QPair<const char*, Action>> ways {
        { "Cancel", [](QDialog& d) { button(d, QDialogButtonBox::Cancel)->click(); } },
        { "window closed", [](QDialog& d) { d.close(); } },
        { "Escape", [](QDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); } },
    };
    // Every dialog is paired with every way out, making 3 × 3 = 9 rows, for example "program:
    // Escape".
    for (const auto& [kind, changeEverything] : dialogs) {
        for (const auto& [way, dismiss] : ways)
            QTest::addRow("%s: %s", kindName(kind), way) << kind << changeEverything << dismiss;
    }
}

void TestSettingsDialogs::closingWithoutOkWritesNothing()
{
    QFETCH(Kind, kind);
    QFETCH(Action, changeEverything);
    QFETCH(Action, dismiss);

    const std::unique_ptr<QDialog> dialog = open(kind);
    dialog->show();
    changeEverything(*dialog);
    // The edits really enabled OK, so the rejection below throws away changes that would otherwise
    // have been stored.
    QVERIFY(button(*dialog, QDialogButtonBox::Ok)->isEnabled());

    dismiss(*dialog);

    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(storedKeys(), QStringList());
    // The program action ticks autostart, but without OK no desktop request may be made and
    // autostart must stay off.
    QVERIFY(env.desktop.requests.isEmpty());
    QVERIFY(!env.desktop.enabled);
}

QTEST_MAIN(TestSettingsDialogs)
#include "tst_settingsdialogs.moc"
