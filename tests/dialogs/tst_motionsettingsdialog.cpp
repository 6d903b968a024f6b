// SPDX-License-Identifier: GPL-2.0-or-later
#include "dialogcontrols.h"
#include "dialogtestsupport.h"
#include "motionsettingsdialog.h"
#include "settings.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSlider>
#include <QSpinBox>
#include <QtTest>

namespace {

// Tests the motion settings dialog against the settings store. Tests seed values through Settings
// or raw QSettings, build a MotionSettingsDialog, reach its widgets through MotionControls, drive
// clicks and keys, and then read back both the widgets and the store. The detector box gates the
// widgets in dependents(); the save-on-motion box shows or hides the save-details frame; and the
// images/video radio pair switches between the delay and pre-roll boxes. Loaded values leave OK
// disabled, a change enables it, and OK writes the shown values back, with refused stored values
// replaced by defaults and reported as warnings through env. allEnabled tells whether every listed
// widget's enabled state equals the flag.
bool allEnabled(const QList<QWidget*>& widgets, bool enabled)
{
    // An empty list passes. If dependents() returned nothing, both the on and off checks would
    // succeed without testing anything.
    for (QWidget* w : widgets) {
        if (w->isEnabled() != enabled) {
            // The first mismatching widget is logged by name, because the QVERIFY around the call
            // reports only false.
            qWarning() << w->objectName() << "enabled:" << w->isEnabled();
            return false;
        }
    }
    return true;
}

} // namespace

// Qt Test runs initTestCase once and wraps every slot in init and cleanup. Each name_data slot
// supplies the rows for the slot of the same name, and that slot runs once per row.
class TestMotionSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    // Setup and teardown are handed to the shared env fixture, so every test begins from whatever
    // state env.init leaves.
    void initTestCase() { env.initTestCase(); }
    void init() { env.init(); }
    void cleanup() { env.cleanup(); }

    void emptyStoreShowsDefaults();
    void formIsBuiltAsDesigned();
    void detectorSwitchDrivesDependentControls();
    void loadedDetectorStateSetsDependentControls_data();
    void loadedDetectorStateSetsDependentControls();
    void saveDetailsMatchLoadedValues_data();
    void saveDetailsMatchLoadedValues();
    void saveDetailsFollowTheirControls();
    void minMotionAreaIsLoadedAndSaved_data();
    void minMotionAreaIsLoadedAndSaved();
    void saveFeaturesAreLoadedAndSaved_data();
    void saveFeaturesAreLoadedAndSaved();
    void storedValuesOutOfRangeShowDefaults_data();
    void storedValuesOutOfRangeShowDefaults();
    void pageKeysMoveThresholdByTen();
    void thresholdValueShowsTheStoredLevel();
    void okWritesEveryValue();

private:
    // The fixture that tests also use to register, through expectSettingWarning, the exact warning
    // a refused stored value must raise.
    DialogTestEnvironment env;
};

void TestMotionSettingsDialog::emptyStoreShowsDefaults()
{
    // Nothing is seeded here, so every value checked below is the dialog's own default.
    MotionSettingsDialog dialog;
    MotionControls c(dialog);

    QVERIFY(!c.detector->isChecked());
    QVERIFY(c.globalMarker->isChecked());
    QVERIFY(c.localMarkers->isChecked());
    QVERIFY(!c.disableDisplay->isChecked());
    QVERIFY(!c.saveOnMotion->isChecked());
    QCOMPARE(c.threshold->value(), 30);
    QCOMPARE(c.area->value(), 5.0);
    QCOMPARE(c.frames->value(), 1);
    QVERIFY(c.ignoreLight->isChecked());
    QVERIFY(c.images->isChecked());
    QVERIFY(!c.video->isChecked());
    QCOMPARE(c.delay->value(), 1);
    QCOMPARE(c.delay->text(), QStringLiteral("1 sec"));
    // The detector box and the threshold label stay enabled while the dependents are off, so
    // neither can be in dependents().
    QVERIFY(allEnabled(c.dependents(), false));
    QVERIFY(c.detector->isEnabled());
    QVERIFY(c.detectionThresholdLabel->isEnabled());
    // "Save on Motion" is off, so its details are hidden.
    QVERIFY(!c.frame->isVisibleTo(&dialog));
}

void TestMotionSettingsDialog::formIsBuiltAsDesigned()
{
    MotionSettingsDialog dialog;
    MotionControls c(dialog);

    QCOMPARE(dialog.objectName(), QStringLiteral("MotionSettingsDialog"));
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    // The threshold slider runs from 1 to 254. The same bounds appear in the warnings expected by
    // storedValuesOutOfRangeShowDefaults.
    QCOMPARE(c.threshold->minimum(), 1);
    QCOMPARE(c.threshold->maximum(), 254);
    QCOMPARE(c.threshold->orientation(), Qt::Horizontal);
    QCOMPARE(c.area->minimum(), 0.1);
    QCOMPARE(c.area->maximum(), 100.0);
    QCOMPARE(c.area->decimals(), 1);
    QCOMPARE(c.areaLabel->text(), QStringLiteral("Minimum moving area, % of the picture"));
    QCOMPARE(c.areaLabel->buddy(), c.area);
    QCOMPARE(c.frames->minimum(), 1);
    QCOMPARE(c.frames->maximum(), 50);
    QCOMPARE(c.framesLabel->text(), QStringLiteral("Frames in a row with motion"));
    QCOMPARE(c.framesLabel->buddy(), c.frames);
    QCOMPARE(c.ignoreLight->text(), QStringLiteral("Ignore changes of the whole picture's light"));
    // Both say what they do where the user points at them.
    QVERIFY(!c.frames->toolTip().isEmpty());
    QVERIFY(!c.ignoreLight->toolTip().isEmpty());
    // Beside the threshold: the row below it, label and box in the same columns.
    auto* grid
        = qobject_cast<QGridLayout*>(c.threshold->parentWidget()->layout()->itemAt(0)->layout());
    QVERIFY(grid);
    // span receives both the row span and the column span and is thrown away, because only row and
    // column matter. For example, with the threshold at row 0, column 1, the area box must be at
    // row 1, column 1, with its label at row 1, column 0.
    int thresholdRow = -1, areaRow = -1, labelRow = -1, column = -1, labelColumn = -1, span = 0;
    grid->getItemPosition(grid->indexOf(c.threshold), &thresholdRow, &column, &span, &span);
    QCOMPARE(column, 1);
    grid->getItemPosition(grid->indexOf(c.area), &areaRow, &column, &span, &span);
    grid->getItemPosition(grid->indexOf(c.areaLabel), &labelRow, &labelColumn, &span, &span);
    QCOMPARE(areaRow, thresholdRow + 1);
    QCOMPARE(labelRow, areaRow);
    QCOMPARE(column, 1);
    QCOMPARE(labelColumn, 0);
    QCOMPARE(c.delay->minimum(), 1);
    QCOMPARE(c.delay->maximum(), 10);
    QCOMPARE(c.delay->suffix(), QStringLiteral(" sec"));
    // Both radio buttons sit inside the save-details frame, so hiding the frame hides them too.
    QCOMPARE(c.images->parentWidget(), c.frame);
    QCOMPARE(c.video->parentWidget(), c.frame);
    QCOMPARE(c.captureImageDelayLabel->text(), QStringLiteral("Delay"));

    // The radio buttons share a parent and therefore exclude each other.
    c.video->setChecked(true);
    QVERIFY(!c.images->isChecked());
}

void TestMotionSettingsDialog::detectorSwitchDrivesDependentControls()
{
    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    // Shown so that the clicks below act on a visible, realized dialog.
    dialog.show();
    QVERIFY(allEnabled(c.dependents(), false));
    QVERIFY(!c.images->isEnabled());
    QVERIFY(!c.delay->isEnabled());

    // Turning the detector on enables the dependents and counts as a change, so OK becomes
    // enabled.
    c.detector->click();
    QVERIFY(allEnabled(c.dependents(), true));
    QVERIFY(c.images->isEnabled());
    QVERIFY(c.video->isEnabled());
    QVERIFY(c.delay->isEnabled());
    QVERIFY(c.ok->isEnabled());

    // Switching back to the loaded state leaves OK enabled. The dialog does not compare against
    // the values it loaded.
    c.detector->click();
    QVERIFY(allEnabled(c.dependents(), false));
    QVERIFY(!c.video->isEnabled());
    QVERIFY(c.detector->isEnabled());
    QVERIFY(c.detectionThresholdLabel->isEnabled());
    QVERIFY(c.ok->isEnabled());
}

void TestMotionSettingsDialog::loadedDetectorStateSetsDependentControls_data()
{
    QTest::addColumn<bool>("detection");
    QTest::newRow("detector on") << true;
    QTest::newRow("detector off") << false;
}

void TestMotionSettingsDialog::loadedDetectorStateSetsDependentControls()
{
    QFETCH(bool, detection);
    // Seeded before the dialog exists, because the dialog takes its state from the store when it
    // is built.
    Settings::instance()->setMotionDetection(detection);

    MotionSettingsDialog dialog;
    MotionControls c(dialog);

    QCOMPARE(c.detector->isChecked(), detection);
    QVERIFY(allEnabled(c.dependents(), detection));
    // Applying loaded values is not an edit, so OK stays disabled in both rows.
    QVERIFY(!c.ok->isEnabled());
}

void TestMotionSettingsDialog::saveDetailsMatchLoadedValues_data()
{
    QTest::addColumn<bool>("saveOnMotion");
    QTest::addColumn<bool>("imageMode");

    // All four combinations. Save-on-motion decides whether the frame is visible; image mode
    // decides which radio button is checked and which of delay and pre-roll is enabled.
    QTest::newRow("save images") << true << true;
    QTest::newRow("save video") << true << false;
    QTest::newRow("nothing saved, images chosen") << false << true;
    QTest::newRow("nothing saved, video chosen") << false << false;
}

void TestMotionSettingsDialog::saveDetailsMatchLoadedValues()
{
    QFETCH(bool, saveOnMotion);
    QFETCH(bool, imageMode);

    Settings* settings = Settings::instance();
    settings->setMotionDetection(true);
    settings->setSaveOnMotion(saveOnMotion);
    settings->setImageCaptureMode(imageMode);

    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();

    // Traced for "save video": the frame is visible, video is checked, pre-roll is enabled and
    // delay is not.
    QCOMPARE(c.frame->isVisible(), saveOnMotion);
    QCOMPARE(c.images->isChecked(), imageMode);
    QCOMPARE(c.video->isChecked(), !imageMode);
    // isEnabledTo(c.frame) looks only at the widgets up to the frame. The images/video choice is
    // therefore checked the same way whether or not the frame is shown.
    QCOMPARE(c.delay->isEnabledTo(c.frame), imageMode);
    QCOMPARE(c.preRoll->isEnabledTo(c.frame), !imageMode);
    QVERIFY(!c.ok->isEnabled());
}

void TestMotionSettingsDialog::saveDetailsFollowTheirControls()
{
    Settings::instance()->setMotionDetection(true);
    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();
    // Detection is on but save-on-motion is stored off, so the frame starts hidden.
    QVERIFY(!c.frame->isVisible());

    c.saveOnMotion->click();
    QVERIFY(c.frame->isVisible());
    QVERIFY(c.delay->isEnabled());

    // Image mode is the default, so pre-roll starts disabled and only the video choice enables it.
    QVERIFY(!c.preRoll->isEnabled());

    c.video->click();
    QVERIFY(!c.delay->isEnabled());
    QVERIFY(c.preRoll->isEnabled());
    QVERIFY(c.video->isChecked());
    QVERIFY(!c.images->isChecked());

    c.images->click();
    QVERIFY(c.delay->isEnabled());
    QVERIFY(!c.preRoll->isEnabled());

    c.saveOnMotion->click();
    QVERIFY(!c.frame->isVisible());
}

void TestMotionSettingsDialog::minMotionAreaIsLoadedAndSaved_data()
{
    // A QVariant with no value means the key is never written, so the loader sees a missing entry.
    QTest::addColumn<QVariant>("stored"); // invalid: nothing stored
    QTest::addColumn<double>("shown");
    QTest::addColumn<QString>("problem"); // empty: no warning
    QTest::addColumn<double>("chosen");

    // Each row's chosen value differs from its shown value, so setValue below is always a real
    // change that enables OK. For example, "0.05" is below 0.1, so 5 is shown and the warning must
    // appear.
    QTest::newRow("nothing stored: 5") << QVariant() << 5.0 << QString() << 0.1;
    QTest::newRow("12.5 from the file") << QVariant("12.5") << 12.5 << QString() << 100.0;
    QTest::newRow("lowest") << QVariant(0.1) << 0.1 << QString() << 7.5;
    QTest::newRow("highest") << QVariant(100.0) << 100.0 << QString() << 0.5;
    QTest::newRow("0.05 refused: 5")
        << QVariant("0.05") << 5.0 << "0.05 is not between 0.1 and 100; using 5." << 42.0;
    QTest::newRow("text refused: 5")
        << QVariant("much") << 5.0 << "\"much\" is not a number; using 5." << 3.0;
}

void TestMotionSettingsDialog::minMotionAreaIsLoadedAndSaved()
{
    QFETCH(QVariant, stored);
    QFETCH(double, shown);
    QFETCH(QString, problem);
    QFETCH(double, chosen);

    // Written straight into QSettings rather than through Settings, so a row can store text such
    // as "much" or an out-of-range number for the loader to refuse.
    if (stored.isValid())
        QSettings().setValue(QStringLiteral("min_motion_area_percent"), stored);
    // Registered before the dialog is built, because the warning is raised while the dialog loads.
    if (!problem.isEmpty())
        env.expectSettingWarning(QStringLiteral("min_motion_area_percent"), problem);
    Settings::instance()->setMotionDetection(true);

    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();
    QCOMPARE(c.area->value(), shown);
    QVERIFY(!c.ok->isEnabled());

    c.area->setValue(chosen);
    QVERIFY(c.ok->isEnabled());
    c.ok->click();
    // The saved value is checked three ways: in the raw store, through Settings, and in a freshly
    // built dialog.
    QCOMPARE(QSettings().value(QStringLiteral("min_motion_area_percent")).toDouble(), chosen);
    QCOMPARE(Settings::instance()->minMotionAreaPercent(), chosen);

    MotionSettingsDialog reopened;
    QCOMPARE(MotionControls(reopened).area->value(), chosen);
}

void TestMotionSettingsDialog::saveFeaturesAreLoadedAndSaved_data()
{
    // -1 in either stored column means that key is left unset.
    QTest::addColumn<int>("storedPreRoll"); // -1: nothing stored
    QTest::addColumn<int>("shownPreRoll");
    QTest::addColumn<int>("storedLimit");
    QTest::addColumn<QString>("shownLimit");
    QTest::addColumn<QString>("problem"); // a warning expected for pre_motion_seconds

    QTest::newRow("nothing stored: none and no limit")
        << -1 << 0 << -1 << QStringLiteral("no limit") << QString();
    QTest::newRow("highest pre-roll, a limit")
        << 10 << 10 << 500 << QStringLiteral("500 MB") << QString();
    // A stored limit of 0 is shown as "no limit", the same as nothing stored; 11 is above
    // pre-roll's top of 10, so 0 is shown.
    QTest::newRow("pre-roll 11 refused: 0")
        << 11 << 0 << 0 << QStringLiteral("no limit")
        << QStringLiteral("11 is not between 0 and 10; using 0.");
}

void TestMotionSettingsDialog::saveFeaturesAreLoadedAndSaved()
{
    QFETCH(int, storedPreRoll);
    QFETCH(int, shownPreRoll);
    QFETCH(int, storedLimit);
    QFETCH(QString, shownLimit);
    QFETCH(QString, problem);

    Settings* settings = Settings::instance();
    settings->setMotionDetection(true);
    settings->setSaveOnMotion(true);
    // Video mode is chosen because pre-roll is the box that video mode enables.
    settings->setImageCaptureMode(false);
    if (storedPreRoll >= 0)
        settings->setPreMotionSeconds(storedPreRoll);
    if (storedLimit >= 0)
        settings->setMaxFolderMb(storedLimit);
    if (!problem.isEmpty())
        env.expectSettingWarning(QStringLiteral("pre_motion_seconds"), problem);

    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();
    QCOMPARE(c.preRoll->value(), shownPreRoll);
    QCOMPARE(c.preRoll->minimum(), 0);
    QCOMPARE(c.preRoll->maximum(), 10);
    QCOMPARE(c.maxFolder->text(), shownLimit);
    QVERIFY(c.mask->text().isEmpty());
    QVERIFY(c.eventCommand->text().isEmpty());
    // The command and the limit apply to every save, with or without the detector.
    c.detector->click();
    QVERIFY(!c.mask->isEnabled());
    QVERIFY(c.eventCommand->isEnabled());
    QVERIFY(c.maxFolder->isEnabled());
    // Turned back on, so the edits below are made with the detector in its stored state.
    c.detector->click();

    c.preRoll->setValue(3);
    // A space in the path and quotes and a dollar sign in the command check that text is stored
    // and reloaded as typed.
    c.mask->setText(QStringLiteral("/home/me/mask with space.png"));
    c.eventCommand->setText(QStringLiteral("scp \"$HOME\" host:"));
    c.maxFolder->setValue(1234);
    c.ok->click();
    QCOMPARE(settings->preMotionSeconds(), 3);
    QCOMPARE(settings->motionMask(), QStringLiteral("/home/me/mask with space.png"));
    QCOMPARE(settings->onEventCommand(), QStringLiteral("scp \"$HOME\" host:"));
    QCOMPARE(settings->maxFolderMb(), 1234);

    MotionSettingsDialog reopened;
    MotionControls again(reopened);
    QCOMPARE(again.preRoll->value(), 3);
    QCOMPARE(again.mask->text(), QStringLiteral("/home/me/mask with space.png"));
    QCOMPARE(again.eventCommand->text(), QStringLiteral("scp \"$HOME\" host:"));
    QCOMPARE(again.maxFolder->value(), 1234);
}

void TestMotionSettingsDialog::storedValuesOutOfRangeShowDefaults_data()
{
    QTest::addColumn<int>("storedThreshold");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<QString>("thresholdProblem"); // empty: no warning
    QTest::addColumn<int>("storedDelay");
    QTest::addColumn<int>("delay");
    QTest::addColumn<QString>("delayProblem");

    // Rows below, above and at both ends of each range. For example, threshold 300 exceeds 254 and
    // falls back to 30, and delay 20 exceeds 10 and falls back to 1.
    QTest::newRow("threshold 300, delay 20: defaults")
        << 300 << 30 << "300 is not between 1 and 254; using 30." << 20 << 1
        << "20 is not between 1 and 10; using 1.";
    QTest::newRow("threshold -5, delay 0: defaults")
        << -5 << 30 << "-5 is not between 1 and 254; using 30." << 0 << 1
        << "0 is not between 1 and 10; using 1.";
    QTest::newRow("in range") << 45 << 45 << QString() << 7 << 7 << QString();
    QTest::newRow("highest") << 254 << 254 << QString() << 10 << 10 << QString();
    QTest::newRow("lowest") << 1 << 1 << QString() << 1 << 1 << QString();
}

void TestMotionSettingsDialog::storedValuesOutOfRangeShowDefaults()
{
    QFETCH(int, storedThreshold);
    QFETCH(int, threshold);
    QFETCH(QString, thresholdProblem);
    QFETCH(int, storedDelay);
    QFETCH(int, delay);
    QFETCH(QString, delayProblem);

    // The Settings setters store these values as given; only the dialog's loader refuses them,
    // hence the expected warnings.
    Settings::instance()->setDetectionThreshold(storedThreshold);
    Settings::instance()->setCaptureImageDelay(storedDelay);
    if (!thresholdProblem.isEmpty())
        env.expectSettingWarning(QStringLiteral("detection_threshold"), thresholdProblem);
    if (!delayProblem.isEmpty())
        env.expectSettingWarning(QStringLiteral("capture_image_delay"), delayProblem);
    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();

    QCOMPARE(c.threshold->value(), threshold);
    QCOMPARE(c.delay->value(), delay);

    // Toggling the detector is the one change that enables OK. OK then writes the shown values, so
    // a refused 300 is stored as 30.
    c.detector->click();
    c.ok->click();
    QSettings store;
    QCOMPARE(store.value(QStringLiteral("detection_threshold")).toInt(), threshold);
    QCOMPARE(store.value(QStringLiteral("capture_image_delay")).toInt(), delay);
}

void TestMotionSettingsDialog::pageKeysMoveThresholdByTen()
{
    Settings::instance()->setMotionDetection(true);
    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();

    // Starting from the default 30: PageUp gives 40, Right gives 41, and two PageDowns give 21.
    QCOMPARE(c.thresholdValue->text(), QStringLiteral("30"));
    QTest::keyClick(c.threshold, Qt::Key_PageUp);
    QCOMPARE(c.threshold->value(), 40);
    QTest::keyClick(c.threshold, Qt::Key_Right);
    QCOMPARE(c.threshold->value(), 41);
    QTest::keyClick(c.threshold, Qt::Key_PageDown);
    QTest::keyClick(c.threshold, Qt::Key_PageDown);
    QCOMPARE(c.threshold->value(), 21);
    // The slider shows its level beside it.
    QCOMPARE(c.thresholdValue->text(), QStringLiteral("21"));
    QVERIFY(c.ok->isEnabled());
}

void TestMotionSettingsDialog::thresholdValueShowsTheStoredLevel()
{
    // The lowest level is also where the slider starts, so setting it changes nothing.
    Settings::instance()->setDetectionThreshold(1);
    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    // The label has to show the stored level even though the slider value never changed.
    QCOMPARE(c.thresholdValue->text(), QStringLiteral("1"));
}

void TestMotionSettingsDialog::okWritesEveryValue()
{
    Settings* settings = Settings::instance();
    settings->setMotionDetection(true);
    // Every seeded value differs from the dialog's defaults, so a value that OK failed to write
    // would not pass by chance.
    settings->setDisableDisplay(true);
    settings->setDetectionThreshold(55);
    settings->setMinMotionAreaPercent(2.5);
    settings->setMinMotionFrames(3);
    settings->setIgnoreLightChanges(false);
    settings->setSaveOnMotion(true);
    settings->setShowGlobalMarker(false);
    settings->setImageCaptureMode(false);
    settings->setCaptureImageDelay(4);
    settings->setPreMotionSeconds(2);
    settings->setMotionMask(QStringLiteral("/masks/door.png"));
    settings->setOnEventCommand(QStringLiteral("notify-send Motion"));
    settings->setMaxFolderMb(300);

    MotionSettingsDialog dialog;
    MotionControls c(dialog);
    dialog.show();
    // Hiding the save details keeps their values; OK still stores them.
    c.saveOnMotion->click();
    QVERIFY(!c.frame->isVisible());
    c.ok->click();

    QSettings store;
    QCOMPARE(store.value(QStringLiteral("motion_detection")).toBool(), true);
    QCOMPARE(store.value(QStringLiteral("disable_display")).toBool(), true);
    QCOMPARE(store.value(QStringLiteral("detection_threshold")).toInt(), 55);
    QCOMPARE(store.value(QStringLiteral("min_motion_area_percent")).toDouble(), 2.5);
    QCOMPARE(store.value(QStringLiteral("min_motion_frames")).toInt(), 3);
    QCOMPARE(store.value(QStringLiteral("ignore_light_changes")).toBool(), false);
    // False because of the click above, not because of what was seeded.
    QCOMPARE(store.value(QStringLiteral("save_on_motion")).toBool(), false);
    QCOMPARE(store.value(QStringLiteral("show_global_marker")).toBool(), false);
    // Never seeded, so the default marker setting is what gets written.
    QCOMPARE(store.value(QStringLiteral("show_component_markers")).toBool(), true);
    QCOMPARE(store.value(QStringLiteral("image_capture_mode")).toBool(), false);
    QCOMPARE(store.value(QStringLiteral("capture_image_delay")).toInt(), 4);
    QCOMPARE(store.value(QStringLiteral("pre_motion_seconds")).toInt(), 2);
    QCOMPARE(
        store.value(QStringLiteral("motion_mask")).toString(), QStringLiteral("/masks/door.png"));
    QCOMPARE(store.value(QStringLiteral("on_event_command")).toString(),
        QStringLiteral("notify-send Motion"));
    QCOMPARE(store.value(QStringLiteral("max_folder_mb")).toInt(), 300);
}

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp file.
QTEST_MAIN(TestMotionSettingsDialog)
#include "tst_motionsettingsdialog.moc"
