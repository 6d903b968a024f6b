// SPDX-License-Identifier: GPL-2.0-or-later
#include "dialogcontrols.h"
#include "dialogtestsupport.h"
#include "fakevideodevicesystem.h"
#include "settings.h"
#include "webcamsettingsdialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

namespace {

// Returns the texts in combo order; an empty box gives an empty list.
QStringList itemTexts(const QComboBox* box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i)
        texts << box->itemText(i);
    return texts;
}

// Maps device numbers to node paths with videoDevicePath(), keeping the input order, so it can be
// compared to the device box item by item.
QStringList devicePaths(const QList<int>& numbers)
{
    QStringList paths;
    for (int number : numbers)
        paths << videoDevicePath(number);
    return paths;
}

} // namespace

class TestWebCamSettingsDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { env.initTestCase(); }
    void init();
    void cleanup() { env.cleanup(); }

    void emptyStoreShowsDefaults();
    void formIsBuiltAsDesigned();
    void loadSelectsStoredDevice_data();
    void loadSelectsStoredDevice();
    void okStoresSelectedDeviceNumber_data();
    void okStoresSelectedDeviceNumber();
    void noDeviceAsksWhetherToContinue_data();
    void noDeviceAsksWhetherToContinue();
    void loadSelectsStoredSize_data();
    void loadSelectsStoredSize();
    void frameRateStepsByFive_data();
    void frameRateStepsByFive();
    void okWritesEveryValue();
    void savedBeforeExecReturns();
    void videoFormatRoundTrips_data();
    void videoFormatRoundTrips();
    void soundChoicesFollowTheFormat_data();
    void soundChoicesFollowTheFormat();
    void soundRoundTrips_data();
    void soundRoundTrips();
    void sizesOfTheCameraWithTheirRates();
    void deviceListFollowsCameras();

private:
    DialogTestEnvironment env;
};

// Tests that need other nodes clear env.devices.paths first and register their own.
void TestWebCamSettingsDialog::init()
{
    env.init();
    env.devices.addDevices({ 0, 1 });
}

void TestWebCamSettingsDialog::emptyStoreShowsDefaults()
{
    // Nothing is stored, so every control shows its default.
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);

    QCOMPARE(itemTexts(c.device), devicePaths({ 0, 1 }));
    QCOMPARE(c.device->currentIndex(), 0);
    QCOMPARE(itemTexts(c.videoSize),
        QStringList({ "Camera Default", "VGA (640x480)", "QVGA (320x240)" }));
    QCOMPARE(c.videoSize->currentIndex(), 0);
    // "Camera Default" carries an invalid QSize, which is (-1, -1). okWritesEveryValue() shows
    // that this invalid size is what OK stores for it.
    QCOMPARE(c.videoSize->itemData(0).toSize(), QSize(-1, -1));
    QCOMPARE(c.videoSize->itemData(1).toSize(), QSize(640, 480));
    QCOMPARE(c.videoSize->itemData(2).toSize(), QSize(320, 240));
    QCOMPARE(c.fps->value(), 25);
    QVERIFY(!c.flip->isChecked());
    QVERIFY(!c.timestamp->isChecked());
}

void TestWebCamSettingsDialog::formIsBuiltAsDesigned()
{
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);

    QCOMPARE(dialog.objectName(), QStringLiteral("WebcamSettingsDialog"));
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QCOMPARE(c.fps->minimum(), 15);
    QCOMPARE(c.fps->maximum(), 30);
    QCOMPARE(c.fps->singleStep(), 5);
    QCOMPARE(c.fps->sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
    QCOMPARE(c.fps->sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(c.flip->text(), QStringLiteral("Flip"));
    QCOMPARE(c.timestamp->text(), QStringLiteral("Add timestamp"));

    // Qt drops the form's last tab stop, the focus-less button box itself, so only the
    // order of the first four is the form's own.
    QCOMPARE(tabSequence(dialog, c.device, 3), (QList<QWidget*> { c.fps, c.flip, c.timestamp }));
}

void TestWebCamSettingsDialog::loadSelectsStoredDevice_data()
{
    // The nodes column is the order in which nodes are registered; the listed column is the order
    // the dialog shows them, which is ascending by number.
    QTest::addColumn<QList<int>>("nodes");
    QTest::addColumn<int>("stored"); // -1: nothing stored
    QTest::addColumn<QList<int>>("listed");
    QTest::addColumn<int>("selectedEntry");

    // Registered as 1 then 0, listed as 0 then 1. The stored 1 selects entry 1.
    QTest::newRow("video0 and video1, device 1 stored")
        << QList<int> { 1, 0 } << 1 << QList<int> { 0, 1 } << 1;
    QTest::newRow("nothing stored selects the first")
        << QList<int> { 0, 1 } << -1 << QList<int> { 0, 1 } << 0;
    // With a gap, an entry index and a device number differ: the stored 2 selects entry 1.
    QTest::newRow("gap: video0 and video2, device 2 stored")
        << QList<int> { 0, 2 } << 2 << QList<int> { 0, 2 } << 1;
    // The stored 1 has no node, so the first entry is selected.
    QTest::newRow("gap: stored 1 names no node, first selected")
        << QList<int> { 0, 2 } << 1 << QList<int> { 0, 2 } << 0;
    QTest::newRow("only video3, device 0 stored") << QList<int> { 3 } << 0 << QList<int> { 3 } << 0;
    QTest::newRow("only video3, device 3 stored")
        << QList<int> { 5, 3 } << 5 << QList<int> { 3, 5 } << 1;
    // The dialog lists node 99 but not node 100, so there is one entry and it is selected.
    QTest::newRow("video99 listed, video100 never")
        << QList<int> { 100, 99 } << 99 << QList<int> { 99 } << 0;
}

void TestWebCamSettingsDialog::loadSelectsStoredDevice()
{
    QFETCH(QList<int>, nodes);
    QFETCH(int, stored);
    QFETCH(QList<int>, listed);
    QFETCH(int, selectedEntry);

    // Drops the nodes 0 and 1 that init() registered.
    env.devices.paths.clear();
    env.devices.addDevices(nodes);
    if (stored >= 0)
        Settings::instance()->setDeviceNumber(stored);

    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);

    QCOMPARE(itemTexts(c.device), devicePaths(listed));
    for (int i = 0; i < listed.size(); ++i)
        QCOMPARE(c.device->itemData(i).toInt(), listed.at(i));
    QCOMPARE(c.device->currentIndex(), selectedEntry);
    // Selecting the stored device while loading must not enable OK.
    QVERIFY(!c.ok->isEnabled());
}

void TestWebCamSettingsDialog::okStoresSelectedDeviceNumber_data()
{
    QTest::addColumn<QList<int>>("nodes");
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("chosenEntry");
    QTest::addColumn<int>("savedNumber");

    // savedNumber is the chosen entry's device number. For example, nodes {7, 1, 4} are listed as
    // 1, 4, 7, so entry 2 stores 7.
    QTest::newRow("no gap, second entry") << QList<int> { 0, 1 } << 0 << 1 << 1;
    QTest::newRow("gap, second entry is video2") << QList<int> { 0, 2 } << 0 << 1 << 2;
    QTest::newRow("gap, back to video0") << QList<int> { 0, 2 } << 2 << 0 << 0;
    QTest::newRow("gap, third entry is video7") << QList<int> { 7, 1, 4 } << 1 << 2 << 7;
}

void TestWebCamSettingsDialog::okStoresSelectedDeviceNumber()
{
    QFETCH(QList<int>, nodes);
    QFETCH(int, stored);
    QFETCH(int, chosenEntry);
    QFETCH(int, savedNumber);

    env.devices.paths.clear();
    env.devices.addDevices(nodes);
    Settings::instance()->setDeviceNumber(stored);

    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    dialog.show();
    c.device->setCurrentIndex(chosenEntry);
    QVERIFY(c.ok->isEnabled());
    c.ok->click();

    // The number must reach both the raw store and the Settings object.
    QCOMPARE(QSettings().value(QStringLiteral("device_number")).toInt(), savedNumber);
    QCOMPARE(Settings::instance()->deviceNumber(), savedNumber);

    WebCamSettingsDialog reopened;
    // Reopening looks the stored number up again and lands on the same entry.
    QCOMPARE(WebcamControls(reopened).device->currentIndex(), chosenEntry);
}

void TestWebCamSettingsDialog::noDeviceAsksWhetherToContinue_data()
{
    // The answer is kept as an int and converted back to a StandardButton when the box is clicked.
    QTest::addColumn<int>("answer"); // QMessageBox::StandardButton
    QTest::addColumn<QStringList>("sizeEntries");

    QTest::newRow("No: no size list either") << int(QMessageBox::No) << QStringList();
    QTest::newRow("Yes: the fixed size list") << int(
        QMessageBox::Yes) << QStringList({ "Camera Default", "VGA (640x480)", "QVGA (320x240)" });
}

void TestWebCamSettingsDialog::noDeviceAsksWhetherToContinue()
{
    QFETCH(int, answer);
    QFETCH(QStringList, sizeEntries);

    // With no nodes and device 3 stored, the dialog has nothing to list.
    env.devices.paths.clear();
    Settings::instance()->setRecordedVideoSize(QSize(640, 480));
    Settings::instance()->setDeviceNumber(3);

    QString title, text;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    // Ignores any modal that is not a QMessageBox. For the warning box it records the title, text,
    // buttons, default button and icon, then clicks the row's answer.
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        title = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        defaultButton = box->standardButton(box->defaultButton());
        icon = box->icon();
        box->button(QMessageBox::StandardButton(answer))->click();
        return true;
    });

    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);

    // The box appears while the dialog is being built, so it has already been answered by this
    // point.
    QVERIFY(answerer.answered());
    QCOMPARE(title, QStringLiteral("Warning!"));
    QCOMPARE(text, QStringLiteral("Webcams are not detected! Continue anyway?"));
    QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
    QCOMPARE(defaultButton, QMessageBox::Yes);
    QCOMPARE(icon, QMessageBox::Warning);

    QCOMPARE(c.device->count(), 0);
    QCOMPARE(itemTexts(c.videoSize), sizeEntries);
    // Answering the box is not a change, so OK stays disabled.
    QVERIFY(!c.ok->isEnabled());

    // The flip click is needed only to enable OK, so that storing can be checked with no camera
    // present.
    dialog.show();
    c.flip->click();
    c.ok->click();
    QVERIFY(!dialog.isVisible());

    QSettings store;
    // Nothing could be chosen, so the stored device stays.
    QCOMPARE(store.value(QStringLiteral("device_number")).toInt(), 3);
    // Yes keeps the list, and the stored VGA entry is selected again; No leaves only "Camera
    // Default".
    const QSize expectedSize = sizeEntries.isEmpty() ? QSize() : QSize(640, 480);
    // The key is written even when its value is the invalid size.
    QVERIFY(store.contains(QStringLiteral("recorded_video_size")));
    QCOMPARE(store.value(QStringLiteral("recorded_video_size")).toSize(), expectedSize);
    QVERIFY(store.value(QStringLiteral("flip")).toBool());
}

void TestWebCamSettingsDialog::loadSelectsStoredSize_data()
{
    // An invalid stored column means nothing is written; the saved column is the value OK writes
    // afterwards.
    QTest::addColumn<QSize>("stored"); // invalid: nothing stored
    QTest::addColumn<int>("selectedEntry");
    QTest::addColumn<QSize>("saved");
    QTest::addColumn<QString>("problem"); // empty: no warning

    QTest::newRow("nothing stored: Camera Default") << QSize() << 0 << QSize() << QString();
    QTest::newRow("640x480: VGA") << QSize(640, 480) << 1 << QSize(640, 480) << QString();
    QTest::newRow("320x240: QVGA") << QSize(320, 240) << 2 << QSize(320, 240) << QString();
    // A size with no entry falls back to "Camera Default", so OK then replaces the stored 1280x720
    // with the invalid size.
    QTest::newRow("unlisted 1280x720: Camera Default")
        << QSize(1280, 720) << 0 << QSize() << QString();
    // 0x0 is outside 1x1 to 7680x4320, so loading it gives a warning as well as the fallback.
    QTest::newRow("0x0 refused: Camera Default") << QSize(
        0, 0) << 0 << QSize() << "0x0 is not between 1x1 and 7680x4320; using the camera default.";
}

void TestWebCamSettingsDialog::loadSelectsStoredSize()
{
    QFETCH(QSize, stored);
    QFETCH(int, selectedEntry);
    QFETCH(QSize, saved);
    QFETCH(QString, problem);

    if (stored.isValid())
        Settings::instance()->setRecordedVideoSize(stored);
    // Registered before the dialog is built, because the warning comes while the dialog reads the
    // setting.
    if (!problem.isEmpty())
        env.expectSettingWarning(QStringLiteral("recorded_video_size"), problem);

    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    QCOMPARE(c.videoSize->currentIndex(), selectedEntry);

    dialog.show();
    // The timestamp click only serves to enable OK so that the size is written.
    c.timestamp->click();
    c.ok->click();
    QCOMPARE(QSettings().value(QStringLiteral("recorded_video_size")).toSize(), saved);
}

void TestWebCamSettingsDialog::frameRateStepsByFive_data()
{
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QList<int>>("stepsUp");
    QTest::addColumn<QString>("problem"); // empty: no warning

    // 60 is refused and 25 is shown. Stepping up gives 30 and then stays at the maximum of 30.
    QTest::newRow("60 refused: default 25")
        << 60 << 25 << QList<int> { 30, 30 } << "60 is not between 15 and 30; using 25.";
    QTest::newRow("10 refused: default 25")
        << 10 << 25 << QList<int> { 30 } << "10 is not between 15 and 30; using 25.";
    QTest::newRow("15 kept") << 15 << 15 << QList<int> { 20, 25, 30, 30 } << QString();
    QTest::newRow("25 kept") << 25 << 25 << QList<int> { 30 } << QString();
    // 22 is kept although it is not a multiple of 5. Steps of 5 give 27, then 32 is clamped to 30.
    QTest::newRow("22, between the steps, kept") << 22 << 22 << QList<int> { 27, 30 } << QString();
}

void TestWebCamSettingsDialog::frameRateStepsByFive()
{
    QFETCH(int, stored);
    QFETCH(int, shown);
    QFETCH(QList<int>, stepsUp);
    QFETCH(QString, problem);

    Settings::instance()->setLimitFps(stored);
    if (!problem.isEmpty())
        env.expectSettingWarning(QStringLiteral("limit_fps"), problem);
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    dialog.show();

    QCOMPARE(c.fps->value(), shown);

    // OK stores what is shown, not what was stored.
    c.flip->click();
    c.ok->click();
    QCOMPARE(QSettings().value(QStringLiteral("limit_fps")).toInt(), shown);

    for (int expected : stepsUp) {
        // A key press goes through the spin box's own stepping, which applies the single step of 5
        // and the maximum of 30.
        QTest::keyClick(c.fps, Qt::Key_Up);
        QCOMPARE(c.fps->value(), expected);
    }
}

// Even with every value left at its default, OK must write them all. The two flip clicks only
// enable OK.
void TestWebCamSettingsDialog::okWritesEveryValue()
{
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    dialog.show();
    c.flip->click();
    c.flip->click();
    c.ok->click();

    QSettings store;
    QCOMPARE(store.value(QStringLiteral("device_number")).toInt(), 0);
    QCOMPARE(store.value(QStringLiteral("flip")).toBool(), false);
    QCOMPARE(store.value(QStringLiteral("timestamp")).toBool(), false);
    QCOMPARE(store.value(QStringLiteral("limit_fps")).toInt(), 25);
    // "Camera Default" is stored as the invalid QSize.
    QCOMPARE(store.value(QStringLiteral("recorded_video_size")).toSize(), QSize());
}

void TestWebCamSettingsDialog::savedBeforeExecReturns()
{
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    // Acts only once the dialog itself is the modal inside exec(). It makes two changes and clicks
    // OK from inside the event loop.
    ModalAnswerer answerer([&](QWidget* modal) {
        if (modal != &dialog)
            return false;
        c.timestamp->click();
        c.videoSize->setCurrentIndex(1);
        c.ok->click();
        return true;
    });

    // By the time exec() returns Accepted, Settings must already hold both changed values.
    QCOMPARE(dialog.exec(), int(QDialog::Accepted));
    QVERIFY(answerer.answered());
    QVERIFY(Settings::instance()->timestamp());
    QCOMPARE(Settings::instance()->storedRecordedVideoSize(), QSize(640, 480));
}

void TestWebCamSettingsDialog::videoFormatRoundTrips_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("nothing stored: AVI, choose MP4") << QString() << "AVI (XVID)"
                                                     << "mp4";
    QTest::newRow("MP4 stored, choose AVI") << "mp4"
                                            << "MP4 (H.264, plays in browsers)"
                                            << "avi";
    QTest::newRow("a refused value shows the default") << "webm"
                                                       << "AVI (XVID)"
                                                       << "mp4";
}

void TestWebCamSettingsDialog::videoFormatRoundTrips()
{
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    QFETCH(QString, chosen);
    // A null string means nothing is stored. Otherwise the value goes straight into QSettings, so
    // even a refused value reaches the store.
    if (!stored.isNull()) {
        QSettings().setValue(QStringLiteral("video_format"), stored);
        // A warning is expected only for a value out of range; the pattern accepts any warning
        // that mentions the key.
        if (!settingInRange(SettingId::VideoFormat, stored))
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("video_format")));
    }
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    QCOMPARE(
        itemTexts(c.videoFormat), (QStringList { "AVI (XVID)", "MP4 (H.264, plays in browsers)" }));
    QCOMPARE(c.videoFormat->currentText(), shown);
    QVERIFY(!c.ok->isEnabled());

    // Entries are found by their item data, the format key "avi" or "mp4", not by their label.
    c.videoFormat->setCurrentIndex(c.videoFormat->findData(chosen));
    QVERIFY(c.ok->isEnabled());
    c.ok->click();
    QCOMPARE(QSettings().value(QStringLiteral("video_format")).toString(), chosen);
}

void TestWebCamSettingsDialog::soundChoicesFollowTheFormat_data()
{
    QTest::addColumn<QString>("format"); // stored; empty: nothing stored
    QTest::addColumn<bool>("sound"); // stored
    QTest::addColumn<QString>("source"); // stored

    QTest::newRow("nothing stored: AVI without sound") << QString() << false << QString();
    QTest::newRow("MP4 with sound from a named source")
        << "mp4" << true << "alsa_input.usb-cam.analog-stereo";
    QTest::newRow("MP4 without sound") << "mp4" << false << "alsa_input.usb-cam.analog-stereo";
    QTest::newRow("sound chosen, then AVI") << "avi" << true << QString();
}

void TestWebCamSettingsDialog::soundChoicesFollowTheFormat()
{
    QFETCH(QString, format);
    QFETCH(bool, sound);
    QFETCH(QString, source);
    Settings* settings = Settings::instance();
    // An empty format leaves nothing stored, so the default AVI applies.
    if (!format.isEmpty())
        settings->setVideoFormat(format);
    settings->setRecordSound(sound);
    settings->setSoundSource(source);

    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    QCOMPARE(c.recordSound->text(), QStringLiteral("Record sound"));
    QCOMPARE(c.soundSource->placeholderText(), QStringLiteral("Default microphone"));
    QCOMPARE(c.soundSource->text(), source);

    const QString onlyMp4 = QStringLiteral("Sound is recorded in MP4 only");
    // Each format in turn, starting with the stored one: the choice itself never changes.
    bool mp4 = format == QLatin1String("mp4");
    // Three turns visit the stored format, the other one, and the stored one again. For "avi": no
    // MP4, then MP4, then no MP4, while the check box keeps the stored choice every time.
    for (int turn = 0; turn < 3; ++turn) {
        QCOMPARE(c.recordSound->isChecked(), sound);
        QCOMPARE(c.recordSound->isEnabled(), mp4);
        QCOMPARE(c.recordSound->toolTip(), mp4 ? QString() : onlyMp4);
        // The source can be edited only when MP4 is chosen and sound is on.
        QCOMPARE(c.soundSource->isEnabled(), mp4 && sound);
        mp4 = !mp4;
        c.videoFormat->setCurrentIndex(c.videoFormat->findData(mp4 ? "mp4" : "avi"));
    }
}

void TestWebCamSettingsDialog::soundRoundTrips_data()
{
    QTest::addColumn<bool>("storedSound"); // MP4 is stored
    QTest::addColumn<QString>("storedSource");
    QTest::addColumn<bool>("clickSound");
    // A null string skips the source field; an empty string, as in the "emptied" row, clears it.
    QTest::addColumn<QString>("typed"); // null: the source is not touched
    QTest::addColumn<QString>("chosenFormat");
    QTest::addColumn<bool>("savedSound");
    QTest::addColumn<QString>("savedSource");

    const QString usb = QStringLiteral("alsa_input.usb-cam.analog-stereo");
    QTest::newRow("sound on from the default microphone")
        << false << QString() << true << QString() << "mp4" << true << QString();
    // Surrounding spaces are trimmed before storing, so only the bare source name is saved.
    QTest::newRow("sound on from a source, pasted with spaces")
        << false << QString() << true << " " + usb + " "
        << "mp4" << true << usb;
    // Turning sound off stores false but keeps the typed source.
    QTest::newRow("sound off keeps the source")
        << true << usb << true << QString() << "mp4" << false << usb;
    // An emptied field stores an empty source, which the field shows as "Default microphone".
    QTest::newRow("the source emptied: the default microphone") << true << usb << false << ""
                                                                << "mp4" << true << QString();
    // With AVI chosen the sound controls are disabled, yet the stored sound choice and source are
    // still written.
    QTest::newRow("AVI chosen with sound on keeps the choice for MP4")
        << true << usb << false << QString() << "avi" << true << usb;
}

void TestWebCamSettingsDialog::soundRoundTrips()
{
    QFETCH(bool, storedSound);
    QFETCH(QString, storedSource);
    QFETCH(bool, clickSound);
    QFETCH(QString, typed);
    QFETCH(QString, chosenFormat);
    QFETCH(bool, savedSound);
    QFETCH(QString, savedSource);
    // MP4 is stored so that the sound controls start enabled.
    Settings::instance()->setVideoFormat(QStringLiteral("mp4"));
    Settings::instance()->setRecordSound(storedSound);
    Settings::instance()->setSoundSource(storedSource);

    {
        // Scoped so the first dialog is destroyed before the store is read and a second dialog is
        // opened.
        WebCamSettingsDialog dialog;
        WebcamControls c(dialog);
        dialog.show();
        QVERIFY(!c.ok->isEnabled());
        if (clickSound)
            c.recordSound->click();
        if (!typed.isNull())
            c.soundSource->setText(typed);
        c.videoFormat->setCurrentIndex(c.videoFormat->findData(chosenFormat));
        QVERIFY(c.ok->isEnabled());
        c.ok->click();
    }
    // Raw store values, checked after the first dialog has gone.
    QCOMPARE(QSettings().value(QStringLiteral("record_sound")).toBool(), savedSound);
    QCOMPARE(QSettings().value(QStringLiteral("sound_source")).toString(), savedSource);
    QCOMPARE(QSettings().value(QStringLiteral("video_format")).toString(), chosenFormat);

    WebCamSettingsDialog reopened;
    WebcamControls c(reopened);
    QCOMPARE(c.recordSound->isChecked(), savedSound);
    QCOMPARE(c.soundSource->text(), savedSource);
}

namespace {

/** A camera like the virtual one: its large sizes come at a few frames a second. */
FakeVideoDeviceSystem::Node slowLargeCamera()
{
    using Fake = FakeVideoDeviceSystem;
    // The camera has a single YUYV format whose size list gives the dialog its entries.
    Fake::Format yuyv;
    yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
    Fake::Size hd = Fake::discrete(1280, 720, {});
    // A frame interval of 2/25 of a second is 25 / 2 = 12.5 frames a second, which shows up as
    // "1280x720, 12.5 fps".
    hd.intervals = { Fake::fraction(2, 25) };
    // The labels below show the highest rate of each list; for example, 640x480 with 25 and 15 is
    // labelled "25 fps".
    yuyv.sizes = { Fake::discrete(320, 180, { 60, 30 }), Fake::discrete(640, 480, { 25, 15 }), hd,
        Fake::discrete(3840, 2160, { 2, 1 }) };
    Fake::Node node;
    node.formats = { yuyv };
    return node;
}

} // namespace

void TestWebCamSettingsDialog::sizesOfTheCameraWithTheirRates()
{
    FakeVideoDeviceSystem system;
    system.addNode(videoDevicePath(0));
    // Node 0 is added without a description, and its size list is the fixed three entries.
    system.addNode(videoDevicePath(1), slowLargeCamera());
    // Settings now queries the fake. The fake is declared before the dialog, so it outlives it.
    Settings::instance()->setDeviceSystem(&system);
    Settings::instance()->setDeviceNumber(1);
    Settings::instance()->setRecordedVideoSize(QSize(1280, 720));

    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    // The stored camera's sizes, largest first, with the named ones among them.
    QCOMPARE(itemTexts(c.videoSize),
        QStringList({ "Camera Default", "3840x2160, 2 fps", "1280x720, 12.5 fps",
            "VGA (640x480), 25 fps", "QVGA (320x240)", "320x180, 60 fps" }));
    QCOMPARE(c.videoSize->currentText(), QStringLiteral("1280x720, 12.5 fps"));
    QVERIFY(!c.ok->isEnabled());

    // Another camera, other sizes; the chosen size stays where both have it.
    dialog.show();
    // VGA is chosen on the slow camera, then the device is switched to node 0. VGA stays selected
    // there, now without a rate in its label.
    c.videoSize->setCurrentIndex(c.videoSize->findText(QStringLiteral("VGA (640x480), 25 fps")));
    c.device->setCurrentIndex(0);
    QCOMPARE(itemTexts(c.videoSize),
        QStringList({ "Camera Default", "VGA (640x480)", "QVGA (320x240)" }));
    QCOMPARE(c.videoSize->currentText(), QStringLiteral("VGA (640x480)"));
    c.device->setCurrentIndex(1);
    c.videoSize->setCurrentIndex(c.videoSize->findText(QStringLiteral("320x180, 60 fps")));
    c.ok->click();
    QCOMPARE(Settings::instance()->storedRecordedVideoSize(), QSize(320, 180));
    QCOMPARE(Settings::instance()->deviceNumber(), 1);
    // Every descriptor opened to query the cameras has been closed again.
    QCOMPARE(system.openDescriptors(), 0);
}

void TestWebCamSettingsDialog::deviceListFollowsCameras()
{
    FakeVideoDeviceSystem system;
    system.addNode(videoDevicePath(0));
    system.addNode(videoDevicePath(1), slowLargeCamera());
    Settings::instance()->setDeviceSystem(&system);
    Settings::instance()->setDeviceNumber(1);
    WebCamSettingsDialog dialog;
    WebcamControls c(dialog);
    dialog.show();

    // Plugged in: listed, the choice unchanged.
    system.addNode(videoDevicePath(4));
    // Node changes take effect only once they are announced.
    system.announceNodesChanged();
    QCOMPARE(itemTexts(c.device), devicePaths({ 0, 1, 4 }));
    // The list is rebuilt, but the chosen device number stays 1.
    QCOMPARE(c.device->currentData().toInt(), 1);
    // A rebuild caused by a plug-in is not a user change, so OK stays disabled.
    QVERIFY(!c.ok->isEnabled());

    // The chosen camera unplugged: the first left is chosen, with its sizes.
    system.removeNode(videoDevicePath(1));
    system.announceNodesChanged();
    QCOMPARE(itemTexts(c.device), devicePaths({ 0, 4 }));
    // With node 1 gone, the lowest remaining number, 0, is chosen, and the size list is rebuilt
    // for it.
    QCOMPARE(c.device->currentData().toInt(), 0);
    QCOMPARE(itemTexts(c.videoSize),
        QStringList({ "Camera Default", "VGA (640x480)", "QVGA (320x240)" }));

    // Back, and chosen by the user again.
    system.addNode(videoDevicePath(1), slowLargeCamera());
    system.announceNodesChanged();
    QCOMPARE(itemTexts(c.device), devicePaths({ 0, 1, 4 }));
    c.device->setCurrentIndex(1);
    // Choosing the slow camera again brings back its six size entries.
    QCOMPARE(c.videoSize->count(), 6);
    // Unlike the rebuilds above, a choice made by the user enables OK.
    QVERIFY(c.ok->isEnabled());
}

QTEST_MAIN(TestWebCamSettingsDialog)
#include "tst_webcamsettingsdialog.moc"
