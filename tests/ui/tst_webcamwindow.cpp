// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "fakesavefilesystem.h"
#include "fakevideodevicesystem.h"
#include "savetestsupport.h"
#include "settings.h"
#include "testicontheme.h"
#include "videowidget.h"
#include "webcamwindow.h"
#include "windowtestsupport.h"
#include "workthread.h"

#include <QAction>
#include <QActionGroup>
#include <QDate>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <memory>
#include <tuple>

namespace {

// A snapshot's file name: group 1 is the date as yyyy_MM_dd, then the time to milliseconds; group
// 2 is a counter such as "-2", present only when an earlier name was already taken.
const QRegularExpression snapshotName(QStringLiteral(
    "^snapshot__(\\d{4}_\\d{2}_\\d{2})__\\d{2}_\\d{2}_\\d{2}_\\d{3}(-\\d+)?\\.png$"));

/** A message box, seen and answered by the test. */
struct BoxSeen
{
    QString title;
    QString text;
};

/** Answers the next message box with @p button and tells what it said. */
std::unique_ptr<ModalAnswerer> answerBox(QMessageBox::StandardButton button, BoxSeen* seen)
{
    // The callback clicks @p button only on a message box, records its title and text, and returns
    // true; for any other modal widget it returns false and touches nothing. @p seen is kept as a
    // raw pointer, so each test declares its BoxSeen before the answerer, which is then destroyed
    // first.
    return std::make_unique<ModalAnswerer>([button, seen](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box)
            return false;
        seen->title = box->windowTitle();
        seen->text = box->text();
        box->button(button)->click();
        return true;
    });
}

// Stops the whole run with qFatal, naming the missing child, rather than failing one test, since
// every caller uses the result at once.
template <typename T> T* part(WebCamWindow& window, const char* name)
{
    T* found = window.findChild<T*>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}

// Names only, not paths, sorted by name; @p pattern is a wildcard such as "*.png", and folders are
// left out.
QStringList filesIn(const QString& folder, const QString& pattern)
{
    return QDir(folder).entryList({ pattern }, QDir::Files, QDir::Name);
}

/** Where windows may go on the test's screen (800x600 on the offscreen platform). */
QRect availableArea()
{
    return QGuiApplication::primaryScreen()->availableGeometry();
}

/** The tips a disabled control shows, as the columns of a test table give them. */
struct ExpectedTips
{
    QString settings; // the three settings actions
    QString snapshot; // action and button
    QString record; // action and button
};

/**
 * Checks each control's enabled state and tips: an empty expected tip means the
 * control is usable and shows its normal tips.
 */
void checkTips(WebCamWindow& window, const ExpectedTips& expected)
{
    // Normal tips, from the window's form.
    const QList<std::tuple<const char*, QString, QString>> controls = {
        { "actionWebcamSettings", QStringLiteral("Webcam settings"), expected.settings },
        { "actionMotionSettings", QStringLiteral("Motion detection settings"), expected.settings },
        { "actionProgramSettings", QStringLiteral("Program settings"), expected.settings },
        { "actionSnapshot", QStringLiteral("Save a picture"), expected.snapshot },
        { "pbSnapshot", QString(), expected.snapshot },
        { "actionRecord", QStringLiteral("Record a video"), expected.record },
        { "pbRecord", QString(), expected.record },
    };
    // An empty reason means the control must be enabled, with its normal tool tip and an empty
    // status tip; a reason means disabled, with that reason as both tips. pbSnapshot and pbRecord
    // have no normal tool tip, so theirs must be empty when enabled.
    for (const auto& [name, normalTip, whyDisabled] : controls) {
        QObject* control = window.findChild<QObject*>(QString::fromLatin1(name));
        QVERIFY2(control, name);
        const bool enabled = whyDisabled.isEmpty();
        // Named in the compared text, so that a failure says which control it was.
        const QString prefix = QString::fromLatin1(name) + QStringLiteral(": ");
        // Read through properties, so one loop handles QAction and QPushButton alike; both have
        // enabled, toolTip and statusTip.
        QVERIFY2(control->property("enabled").toBool() == enabled, name);
        QCOMPARE(prefix + control->property("toolTip").toString(),
            prefix + (enabled ? normalTip : whyDisabled));
        QCOMPARE(prefix + control->property("statusTip").toString(),
            prefix + (enabled ? QString() : whyDisabled));
    }
}

// QRect(10, 20, 300, 200) gives "300x200 at (10, 20)", used in failure messages about window
// geometry.
QString describe(const QRect& rect)
{
    return QStringLiteral("%1x%2 at (%3, %4)")
        .arg(rect.width())
        .arg(rect.height())
        .arg(rect.x())
        .arg(rect.y());
}

} // namespace

// Needed so ExpectedTips can be a column of a test table and be read back with QFETCH.
Q_DECLARE_METATYPE(ExpectedTips)

class TestWebCamWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void constructionWithoutAutostart();
    void motionTabFollowsSettings_data();
    void motionTabFollowsSettings();
    void autostartStartsInsideConstructor();
    void startShowsFramesAndStopTurnsOff_data();
    void startShowsFramesAndStopTurnsOff();
    void disabledControlsSayWhy_data();
    void disabledControlsSayWhy();
    void failingSourceShowsErrorAndStartWorksAgain_data();
    void failingSourceShowsErrorAndStartWorksAgain();
    void snapshotCreatesFolderAndNamesFile();
    void snapshotNeverOverwrites();
    void recordingCutShortIsRecoveredAndSaid();
    void motionSavesWhatTheSettingsAsk_data();
    void motionSavesWhatTheSettingsAsk();
    void manualRecordToggle();
    void failedRecordingIsShown();
    void unwritableFolderIsToldAtStart();
    void windowFitsTheFirstFrame();
    void frameLargerThanTheScreen_data();
    void frameLargerThanTheScreen();
    void storedSizeIsClampedToTheScreen_data();
    void storedSizeIsClampedToTheScreen();
    void zoomGroupStoresChoiceAndSwitchesBothWidgets_data();
    void zoomGroupStoresChoiceAndSwitchesBothWidgets();
    void closeAsksAndStoresGeometryOnOk_data();
    void closeAsksAndStoresGeometryOnOk();
    void minimiseToTray_data();
    void minimiseToTray();
    void toolBarShowsTextsForMissingIcons_data();
    void toolBarShowsTextsForMissingIcons();
    void startMinimisedShowsTrayIconOnlyWithTray_data();
    void startMinimisedShowsTrayIconOnlyWithTray();
    void settingsDialogsReloadSettingsEvenOnCancel_data();
    void settingsDialogsReloadSettingsEvenOnCancel();
    void destructorWaitsForBlockedRead();
    void unusableMaskStopsTheStart();
    void savedFilesGoThroughTheEventCommandAndTheLimit();
    void shortcutsAreInTheMenus_data();
    void shortcutsAreInTheMenus();
    void shortcutsAct();
    void trayTellsWhatTheProgramDoes();
    void trayMenuShowsSnapshotsAndQuits();
    void recordingShowsARedDotAndItsTime();
    void savedFileOffersItsFolder();
    void emptyViewSaysWhatToDo();
    void rememberedControlsAreGivenAtStart();
    void cameraControlsWorkWhileThePictureRuns();
    void lostCameraIsWaitedForAndComesBack();
    void stopGivesUpWaiting();
    void busyCameraIsToldApart();

private:
    // Builds a window from the fixture's frames, control and tray probe as they are at the call,
    // so a test sets those first.
    std::unique_ptr<WebCamWindow> makeWindow();
    /** Starts the camera through the Start action and waits for the worker's start. */
    bool startCamera(WebCamWindow& window);

    // Lives for the whole run: initTestCase points the user-scope settings files into it.
    QTemporaryDir storeDir;
    // Made afresh by init for each test, so no test sees files another saved.
    std::unique_ptr<QTemporaryDir> saveDir;
    FakeVideoDevices devices; // none
    FakeDesktopIntegration desktop;
    FakeTrayProbe trayProbe;
    // Through it a test steers the fake source and reads what it did, such as how many sources
    // were made; init replaces it for each test.
    std::shared_ptr<SourceControl> control;
    // init sets two frames; a test wanting others replaces them before making its window.
    QList<QImage> frames;
    // Closes any message box or dialog that a test did not expect, so that a
    // fault shows as a failure rather than a hang.
    QTimer unexpectedModalGuard;
    // The modal widget seen at the previous tick; the QPointer turns null if that widget is
    // deleted, so a later modal never compares equal to it.
    QPointer<QWidget> lastModalSeen;
    // Titles of the modals the guard found open too long; cleanup fails the test when any are
    // listed.
    QStringList unexpectedModals;
};

void TestWebCamWindow::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav"));
    QCoreApplication::setApplicationName(QStringLiteral("zav-videocamera-test"));
    // Settings written through QSettings go to files under storeDir for this organisation and
    // application name, not the user's own.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    // These stay for the whole run; tests that use their own device system put this one back at
    // their end.
    Settings::instance()->setDeviceSystem(&devices);
    Settings::instance()->setDesktopIntegration(&desktop);

    // A box a test answers is gone within milliseconds; one still open a whole
    // interval after it was first seen was not expected.
    unexpectedModalGuard.setInterval(2500);
    // A modal is dealt with only when the same one is found at two ticks in a row, so it has been
    // open between 2.5 and 5 seconds. Dialogs, message boxes included, are rejected; another kind
    // of modal widget is listed but left open.
    connect(&unexpectedModalGuard, &QTimer::timeout, this, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal == lastModalSeen) {
            unexpectedModals << modal->windowTitle();
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            // Forgetting the closed one means the next modal must again be seen at two ticks.
            modal = nullptr;
        }
        lastModalSeen = modal;
    });
    unexpectedModalGuard.start();
}

void TestWebCamWindow::init()
{
    // Each test starts from default settings, with the fake desktop's flag and the tray both off.
    QSettings().clear();
    desktop.enabled = false;
    trayProbe.available = false;
    saveDir = std::make_unique<QTemporaryDir>();
    QVERIFY(saveDir->isValid());
    Settings::instance()->setSavePath(saveDir->path());
    control = std::make_shared<SourceControl>();
    // Two differently coloured frames by default.
    frames = { solidFrame(Qt::red), solidFrame(Qt::green) };
    unexpectedModals.clear();
}

void TestWebCamWindow::cleanup()
{
    // A test that left a box open fails with the titles the guard listed.
    QVERIFY2(unexpectedModals.isEmpty(), qPrintable(unexpectedModals.join(QStringLiteral(", "))));
}

std::unique_ptr<WebCamWindow> TestWebCamWindow::makeWindow()
{
    return std::make_unique<WebCamWindow>(nullptr, sequenceFactory(frames, control), trayProbe);
}

bool TestWebCamWindow::startCamera(WebCamWindow& window)
{
    // Stop becomes enabled only once the window has handled the worker's start in the event loop;
    // false after five seconds without it.
    part<QAction>(window, "actionStart")->trigger();
    return QTest::qWaitFor([&] { return part<QAction>(window, "actionStop")->isEnabled(); }, 5000);
}

// With the desktop flag off nothing starts at construction: no source is made, capture controls
// are off and the status bar says the webcam is off.
void TestWebCamWindow::constructionWithoutAutostart()
{
    auto window = makeWindow();

    // With cleared settings there is no stored size, so this is the window's size when none is
    // stored.
    QCOMPARE(window->size(), QSize(340, 390));
    QCOMPARE(window->windowTitle(), QStringLiteral("zav webcam"));
    QCOMPARE(part<QTabWidget>(*window, "tabWidget")->currentIndex(), 0);
    for (const char* name : { "actionSnapshot", "actionRecord", "actionStop" })
        QVERIFY2(!part<QAction>(*window, name)->isEnabled(), name);
    for (const char* name : { "pbSnapshot", "pbRecord" })
        QVERIFY2(!part<QPushButton>(*window, name)->isEnabled(), name);
    for (const char* name : { "actionStart", "actionWebcamSettings", "actionMotionSettings",
             "actionProgramSettings", "actionQuit", "actionZoomOriginal", "actionZoomFitBest" })
        QVERIFY2(part<QAction>(*window, name)->isEnabled(), name);
    QCOMPARE(part<QStatusBar>(*window, "myStatusBar")->currentMessage(),
        QStringLiteral("Webcam turned off"));
    // sourcesMade counts calls to the factory given to the window, so 0 means no start was
    // attempted.
    QCOMPARE(control->sourcesMade.load(), 0);

    // The help menu follows the form's three menus.
    const QList<QAction*> menus = part<QMenuBar>(*window, "menubar")->actions();
    QCOMPARE(menus.size(), 4);
    QCOMPARE(menus.at(0)->menu()->objectName(), QStringLiteral("menuFile"));
    QCOMPARE(menus.at(1)->menu()->objectName(), QStringLiteral("menuView"));
    QCOMPARE(menus.at(2)->menu()->objectName(), QStringLiteral("menu_Settings"));
    QCOMPARE(menus.at(3)->menu()->metaObject()->className(), "ZavHelpMenu");

    auto* tray = window->findChild<QSystemTrayIcon*>();
    QVERIFY(tray);
    // Hidden: the tray setting is off by default.
    QVERIFY(!tray->isVisible());
    QCOMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: camera off"));
    // The empty view says what to do.
    QCOMPARE(part<VideoWidget>(*window, "label_video")->message(),
        QStringLiteral("Press Start to show the camera"));
}

// The motion tab, at index 1, is enabled only when detection is on and its display is not
// disabled; when both would apply, the tip names detection.
void TestWebCamWindow::motionTabFollowsSettings_data()
{
    QTest::addColumn<bool>("motionDetection");
    QTest::addColumn<bool>("disableDisplay");
    QTest::addColumn<bool>("motionShown");
    QTest::addColumn<QString>("tabTip");

    const QString turnOn = QStringLiteral("Turn on motion detection in Motion settings");
    QTest::newRow("detection off") << false << false << false << turnOn;
    QTest::newRow("detection on") << true << false << true << QString();
    QTest::newRow("detection on, display disabled")
        << true << true << false
        << QStringLiteral("The motion view is turned off in Motion settings");
    QTest::newRow("detection off, display disabled") << false << true << false << turnOn;
}

void TestWebCamWindow::motionTabFollowsSettings()
{
    QFETCH(bool, motionDetection);
    QFETCH(bool, disableDisplay);
    QFETCH(bool, motionShown);
    QFETCH(QString, tabTip);

    Settings::instance()->setMotionDetection(motionDetection);
    Settings::instance()->setDisableDisplay(disableDisplay);
    auto window = makeWindow();
    auto* tabs = part<QTabWidget>(*window, "tabWidget");

    QCOMPARE(tabs->isTabEnabled(1), motionShown);
    QCOMPARE(tabs->tabToolTip(1), tabTip);
    QCOMPARE(part<QWidget>(*window, "label_motion")->isHidden(), !motionShown);
    QCOMPARE(tabs->currentIndex(), 0);

    // Reloading brings the "Video" tab to the front again.
    tabs->setCurrentIndex(1);
    // invokeMethod finds loadSettings by name and returns false when the window has no such
    // invokable method, failing the check.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "loadSettings"));
    QCOMPARE(tabs->currentIndex(), 0);
}

void TestWebCamWindow::autostartStartsInsideConstructor()
{
    // With the fake desktop's flag on, the window starts the camera while it is being built; the
    // factory count is then polled, being updated on the worker's side.
    desktop.enabled = true;
    auto window = makeWindow();

    // The source comes from the factory handed to the constructor, not from a camera.
    QTRY_COMPARE(control->sourcesMade.load(), 1);
    QCOMPARE(part<QStatusBar>(*window, "myStatusBar")->currentMessage(), QStringLiteral("started"));
    // The worker's start is handled once the event loop runs.
    QTRY_VERIFY(part<QAction>(*window, "actionStop")->isEnabled());
    QVERIFY(!part<QAction>(*window, "actionStart")->isEnabled());
}

void TestWebCamWindow::startShowsFramesAndStopTurnsOff_data()
{
    QTest::addColumn<bool>("motionDetection");

    QTest::newRow("motion detection off: record allowed") << false;
    QTest::newRow("motion detection on: record disabled") << true;
}

void TestWebCamWindow::startShowsFramesAndStopTurnsOff()
{
    QFETCH(bool, motionDetection);

    Settings::instance()->setMotionDetection(motionDetection);
    // One red frame, so every picture shown is red.
    frames = { solidFrame(Qt::red) };
    auto window = makeWindow();
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");
    // Records every message in order, including ones replaced at once.
    QSignalSpy messages(statusBar, &QStatusBar::messageChanged);

    part<QAction>(*window, "actionStart")->trigger();
    // "started" is the first message, set synchronously inside trigger().
    QCOMPARE(messages.value(0).value(0).toString(), QStringLiteral("started"));
    QTRY_VERIFY(part<QAction>(*window, "actionStop")->isEnabled());

    auto* video = part<QWidget>(*window, "label_video");
    // A known size makes (160, 120) the widget's centre.
    video->resize(320, 240);
    QTRY_COMPARE(video->grab().toImage().pixelColor(160, 120), QColor(Qt::red));

    QVERIFY(part<QPushButton>(*window, "pbSnapshot")->isEnabled());
    QVERIFY(part<QAction>(*window, "actionSnapshot")->isEnabled());
    QCOMPARE(part<QAction>(*window, "actionRecord")->isEnabled(), !motionDetection);
    QCOMPARE(part<QPushButton>(*window, "pbRecord")->isEnabled(), !motionDetection);
    for (const char* name :
        { "actionStart", "actionWebcamSettings", "actionMotionSettings", "actionProgramSettings" })
        QVERIFY2(!part<QAction>(*window, name)->isEnabled(), name);

    messages.clear();
    part<QAction>(*window, "actionStop")->trigger();
    // Stop sets exactly two messages synchronously: "stopped", then "Webcam turned off".
    QCOMPARE(messages.size(), 2);
    QCOMPARE(messages.at(0).at(0).toString(), QStringLiteral("stopped"));
    QCOMPARE(messages.at(1).at(0).toString(), QStringLiteral("Webcam turned off"));
    QVERIFY(part<QAction>(*window, "actionStart")->isEnabled());
    QVERIFY(!part<QPushButton>(*window, "pbSnapshot")->isEnabled());
    // The source is let go on the worker's side, after Stop returns.
    QTRY_VERIFY(control->released.load());
    // The last frame stays on screen.
    QCOMPARE(video->grab().toImage().pixelColor(160, 120), QColor(Qt::red));
}

// Running, the settings actions say to stop first; off, the capture controls say to start first,
// and record names motion detection whenever it is on, since that reason holds while running too.
void TestWebCamWindow::disabledControlsSayWhy_data()
{
    QTest::addColumn<bool>("cameraOn");
    QTest::addColumn<bool>("motionDetection");
    QTest::addColumn<ExpectedTips>("tips");
    // After stopping a running camera, or after the motion detection setting
    // was switched and reloaded while the camera is off.
    QTest::addColumn<ExpectedTips>("tipsAfter");

    const QString stopFirst = QStringLiteral("Stop the camera to change settings");
    const QString startFirst = QStringLiteral("Start the camera first");
    const QString motion
        = QStringLiteral("Turn off motion detection in Motion settings to record by hand");

    QTest::newRow("camera off; motion detection switched on")
        << false << false << ExpectedTips { {}, startFirst, startFirst }
        << ExpectedTips { {}, startFirst, motion };
    QTest::newRow("camera off, motion detection on; switched off")
        << false << true << ExpectedTips { {}, startFirst, motion }
        << ExpectedTips { {}, startFirst, startFirst };
    QTest::newRow("camera on; stopped") << true << false << ExpectedTips { stopFirst, {}, {} }
                                        << ExpectedTips { {}, startFirst, startFirst };
    QTest::newRow("camera on, motion detection on; stopped")
        << true << true << ExpectedTips { stopFirst, {}, motion }
        << ExpectedTips { {}, startFirst, motion };
}

void TestWebCamWindow::disabledControlsSayWhy()
{
    QFETCH(bool, cameraOn);
    QFETCH(bool, motionDetection);
    QFETCH(ExpectedTips, tips);
    QFETCH(ExpectedTips, tipsAfter);

    Settings::instance()->setMotionDetection(motionDetection);
    auto window = makeWindow();
    if (cameraOn)
        QVERIFY(startCamera(*window));
    checkTips(*window, tips);
    // A failed check inside checkTips returns only from that helper, so the test stops here rather
    // than checking the second set after a failed first.
    if (QTest::currentTestFailed())
        return;

    if (cameraOn) {
        part<QAction>(*window, "actionStop")->trigger();
    } else {
        // As after a settings dialog.
        Settings::instance()->setMotionDetection(!motionDetection);
        QVERIFY(QMetaObject::invokeMethod(window.get(), "loadSettings"));
    }
    checkTips(*window, tipsAfter);
}

// readFailsFrom is the index of the first frame read that fails; -1 means none, 0 the very first.
void TestWebCamWindow::failingSourceShowsErrorAndStartWorksAgain_data()
{
    QTest::addColumn<bool>("openFails");
    QTest::addColumn<int>("readFailsFrom");

    QTest::newRow("device cannot be opened") << true << -1;
    QTest::newRow("first frame cannot be read") << false << 0;
}

void TestWebCamWindow::failingSourceShowsErrorAndStartWorksAgain()
{
    QFETCH(bool, openFails);
    QFETCH(int, readFailsFrom);

    control->openFails = openFails;
    control->readFailsFrom = readFailsFrom;
    auto window = makeWindow();

    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Ok, &seen);
    part<QAction>(*window, "actionStart")->trigger();
    // The error box comes after the worker reports the failure, not inside trigger().
    QTRY_VERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Error!"));
    QCOMPARE(seen.text, QStringLiteral("Error accessing videodevice"));
    QVERIFY(part<QAction>(*window, "actionStart")->isEnabled());
    QVERIFY(!part<QAction>(*window, "actionStop")->isEnabled());
    QCOMPARE(part<QStatusBar>(*window, "myStatusBar")->currentMessage(),
        QStringLiteral("Webcam turned off"));

    control->openFails = false;
    control->readFailsFrom = -1;
    QVERIFY(startCamera(*window));
    // Two sources: the factory is called for each Start, the failed one included.
    QCOMPARE(control->sourcesMade.load(), 2);
}

void TestWebCamWindow::snapshotCreatesFolderAndNamesFile()
{
    // Two levels of folder that do not exist yet: the snapshot creates them.
    const QString folder = saveDir->filePath(QStringLiteral("new/nested"));
    Settings::instance()->setSavePath(folder);
    auto window = makeWindow();
    QVERIFY(startCamera(*window));
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");

    part<QPushButton>(*window, "pbSnapshot")->click();
    // Saving happens after the click returns; the status message marks the file as written.
    QTRY_VERIFY(statusBar->currentMessage().startsWith(QStringLiteral("Saved in: ")));
    const QStringList saved = filesIn(folder, QStringLiteral("*"));
    QCOMPARE(saved.size(), 1);
    const QRegularExpressionMatch match = snapshotName.match(saved.first());
    QVERIFY2(match.hasMatch(), qPrintable(saved.first()));
    // The first snapshot finds its name free, so it has no counter.
    QVERIFY(match.captured(2).isEmpty());
    QCOMPARE(match.captured(1), QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd")));
    const QString path = QDir(folder).absoluteFilePath(saved.first());
    QCOMPARE(statusBar->currentMessage(), QStringLiteral("Saved in: ") + path);
    // A null QImage would mean the file is missing or not a readable picture.
    QVERIFY(!QImage(path).isNull());

    part<QAction>(*window, "actionSnapshot")->trigger();
    QTRY_COMPARE(filesIn(folder, QStringLiteral("*.png")).size(), 2);
}

// fileSystem is declared before window, so the window, destroyed first, never outlives the file
// system it was given.
void TestWebCamWindow::snapshotNeverOverwrites()
{
    // The moment the snapshot is about to take its name, another program
    // takes that name and its first counter, so that it must take the second.
    class NamesTakenMeanwhile : public FakeSaveFileSystem
    {
    public:
        SaveError renameNoReplace(const QString& from, const QString& to) override
        {
            // Only at the first rename, later ones pass straight through: files are written at the
            // very name asked for and at that name with "-1".
            std::call_once(once, [&to] {
                // Drops the four characters of ".png": "snapshot__X.png" gives "snapshot__X", so
                // the second file is "snapshot__X-1.png".
                const QString base = to.left(to.size() - int(qstrlen(".png")));
                for (const QString& name : { to, base + QStringLiteral("-1.png") }) {
                    QFile file(name);
                    if (file.open(QIODevice::WriteOnly))
                        file.write("earlier picture");
                }
            });
            // The rename goes on to a name now taken; the test expects the picture to end up with
            // the counter "-2".
            return FakeSaveFileSystem::renameNoReplace(from, to);
        }

    private:
        std::once_flag once;
    } fileSystem;
    auto window = makeWindow();
    window->setSaveFileSystem(fileSystem);
    QVERIFY(startCamera(*window));
    const QDir folder(saveDir->path());

    // Calls the window's saveImage slot by name.
    QMetaObject::invokeMethod(window.get(), "saveImage");
    QTRY_COMPARE(filesIn(folder.path(), QStringLiteral("*-2.png")).size(), 1);
    const QStringList newest = filesIn(folder.path(), QStringLiteral("*-2.png"));
    QVERIFY(snapshotName.match(newest.first()).hasMatch());
    QVERIFY(!QImage(folder.filePath(newest.first())).isNull());
    // Every other picture must still hold the text written into it: none was overwritten.
    for (const QString& name : filesIn(folder.path(), QStringLiteral("*.png"))) {
        if (name == newest.first())
            continue;
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("earlier picture"));
    }
}

// A recording under a temporary name carrying the id of a process no longer running must be
// renamed to its plain name when the camera starts, and the status bar must say so.
void TestWebCamWindow::recordingCutShortIsRecoveredAndSaid()
{
    // A recording left under its temporary name by a program that is gone.
    const QDir folder(saveDir->path());
    const QString temporary = folder.filePath(
        QStringLiteral("vid0101T000000.zav-%1-0123456789abcdef.part.avi").arg(deadProcessId()));
    QVERIFY(writeWholeRecording(temporary, 5));

    // Outlives the window, whose status bar still speaks as it goes.
    QStringList messages;
    auto window = makeWindow();
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");
    // With this as context, the connection lasts until the status bar is destroyed with the
    // window.
    connect(statusBar, &QStatusBar::messageChanged, this,
        [&messages](const QString& text) { messages << text; });
    QVERIFY(startCamera(*window));
    // The plain name keeps the part before the first dot and the ".avi" ending.
    const QString recovered = folder.filePath(QStringLiteral("vid0101T000000.avi"));
    QTRY_VERIFY(messages.contains(QStringLiteral("Recovered a recording cut short: ") + recovered));
    QVERIFY(QFile::exists(recovered));
    QVERIFY(!QFile::exists(temporary));
}

void TestWebCamWindow::motionSavesWhatTheSettingsAsk_data()
{
    QTest::addColumn<bool>("saveOnMotion");
    QTest::addColumn<bool>("imageMode");
    QTest::addColumn<QString>("pattern");

    QTest::newRow("image mode: a picture, and its path in the status bar")
        << true << true << QStringLiteral("snapshot__*.png");
    QTest::newRow("video mode: a recording, shown on the record button")
        << true << false << QStringLiteral("vid*.avi");
}

// With detection and saving on motion, image mode saves a picture and reports it in the status
// bar, while video mode starts a recording shown on the record button.
void TestWebCamWindow::motionSavesWhatTheSettingsAsk()
{
    QFETCH(bool, saveOnMotion);
    QFETCH(bool, imageMode);
    QFETCH(QString, pattern);

    // A block jumping from side to side: a quarter of the picture moves all the
    // time, so the first motion comes once the one-second interval of the run
    // has passed.
    frames = { frameWithBlockAt(40), frameWithBlockAt(200) };
    Settings::instance()->setMotionDetection(true);
    Settings::instance()->setSaveOnMotion(saveOnMotion);
    Settings::instance()->setImageCaptureMode(imageMode);
    auto window = makeWindow();
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");
    auto* pbRecord = part<QPushButton>(*window, "pbRecord");
    QVERIFY(startCamera(*window));

    if (imageMode) {
        QTRY_VERIFY_WITH_TIMEOUT(
            statusBar->currentMessage().startsWith(QStringLiteral("Saved in: ")), 5000);
        const QStringList pictures = filesIn(saveDir->path(), pattern);
        QVERIFY(!pictures.isEmpty());
        // Then what moved: the block's two places, a quarter of the picture.
        const QString message = statusBar->currentMessage();
        const QString motion = QStringLiteral("  moved 25.0% at 40,60 240x120");
        // The message ends with a saved picture's name and what moved; either end of the
        // name-sorted list is accepted, as more than one picture may be saved by the time it is
        // read.
        QVERIFY2(message.endsWith(pictures.first() + motion)
                || message.endsWith(pictures.last() + motion),
            qPrintable(message));
    } else {
        // "Rec Stop" means a recording runs; the timeout leaves room for the detector's first
        // interval.
        QTRY_COMPARE_WITH_TIMEOUT(pbRecord->text(), QStringLiteral("Rec Stop"), 5000);
        // Motion detection keeps the record controls disabled even while recording.
        QVERIFY(!pbRecord->isEnabled());
        // Stop ends the recording and completes its file.
        part<QAction>(*window, "actionStop")->trigger();
        // The button's text changes at once on Stop; the file is completed afterwards.
        QCOMPARE(pbRecord->text(), QStringLiteral("Record"));
        QTRY_COMPARE(filesIn(saveDir->path(), pattern).size(), 1);
        QTRY_VERIFY(control->released.load());
        // A file of size 0 would mean nothing was written to the recording.
        QVERIFY(QFileInfo(QDir(saveDir->path()).filePath(filesIn(saveDir->path(), pattern).first()))
                    .size()
            > 0);
    }
}

// The record button and the Record action toggle one and the same recording; only the button's
// text follows it.
void TestWebCamWindow::manualRecordToggle()
{
    auto window = makeWindow();
    QVERIFY(startCamera(*window));
    auto* pbRecord = part<QPushButton>(*window, "pbRecord");
    auto* actionRecord = part<QAction>(*window, "actionRecord");
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");
    QVERIFY(pbRecord->isEnabled());

    pbRecord->click();
    QCOMPARE(pbRecord->text(), QStringLiteral("Rec Stop"));
    QCOMPARE(actionRecord->text(), QStringLiteral("Record"));

    actionRecord->trigger();
    QCOMPARE(pbRecord->text(), QStringLiteral("Record"));
    // The complete file is announced once the session has closed it.
    QTRY_VERIFY(statusBar->currentMessage().endsWith(QStringLiteral(".avi")));
    QCOMPARE(filesIn(saveDir->path(), QStringLiteral("*.avi")).size(), 1);

    // Stop ends a manual recording: the next toggle opens a new file.
    actionRecord->trigger();
    // The recording started by the action above is ended by Stop, not by a toggle, and still
    // becomes the second file.
    part<QAction>(*window, "actionStop")->trigger();
    QCOMPARE(pbRecord->text(), QStringLiteral("Record"));
    QTRY_VERIFY(control->released.load());
    QCOMPARE(filesIn(saveDir->path(), QStringLiteral("*.avi")).size(), 2);
    // After Stop the camera is off and must be started again before recording.
    QVERIFY(startCamera(*window));
    pbRecord->click();
    // A recording shows under its name only once it is complete.
    QCOMPARE(filesIn(saveDir->path(), QStringLiteral("*.avi")).size(), 2);
    pbRecord->click();
    QTRY_COMPARE(filesIn(saveDir->path(), QStringLiteral("*.avi")).size(), 3);
}

void TestWebCamWindow::failedRecordingIsShown()
{
    auto window = makeWindow();
    QVERIFY(startCamera(*window));
    auto* pbRecord = part<QPushButton>(*window, "pbRecord");
    // The folder goes away under the running camera: a plain file takes its
    // place, so the recording cannot be made, not even by root.
    QVERIFY(QDir(saveDir->path()).removeRecursively());
    // A plain file in the folder's place makes creating anything in it fail whatever the user's
    // rights.
    QFile blocker(saveDir->path());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Ok, &seen);
    pbRecord->click();
    QTRY_VERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Error!"));
    QVERIFY2(seen.text.startsWith(QStringLiteral("Could not save ") + saveDir->path()),
        qPrintable(seen.text));
    QCOMPARE(pbRecord->text(), QStringLiteral("Record"));
    // Removes the blocking file itself: QTemporaryDir removes a folder at its path, not a file
    // there.
    QFile::remove(saveDir->path());
}

// A save path that is a file is reported when Start is triggered, but the camera starts anyway.
void TestWebCamWindow::unwritableFolderIsToldAtStart()
{
    // A plain file where the folder should be: nothing can be saved there.
    QFile blocker(saveDir->filePath(QStringLiteral("file")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Settings::instance()->setSavePath(blocker.fileName());
    auto window = makeWindow();

    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Ok, &seen);
    part<QAction>(*window, "actionStart")->trigger();
    // No polling: the box comes while Start is being triggered, and is answered by the time
    // trigger() returns.
    QVERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Error!"));
    QVERIFY2(seen.text.startsWith(QStringLiteral("Cannot save into ") + blocker.fileName()),
        qPrintable(seen.text));
    // The camera runs all the same.
    QTRY_VERIFY(part<QAction>(*window, "actionStop")->isEnabled());
}

// In original size the first frame sets the video widget's minimum to its size, and the window
// grows so the viewport shows the whole frame without scroll bars, while staying on the screen.
void TestWebCamWindow::windowFitsTheFirstFrame()
{
    Settings::instance()->setZoomOriginal(true);
    // Small enough for the whole window to fit the offscreen platform's screen.
    const QSize frameSize(480, 360);
    frames = { solidFrame(Qt::red, frameSize) };
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    auto* view = part<QScrollArea>(*window, "scrollVideo");
    // The window starts narrower than the frame, so its growth is what the test sees.
    QVERIFY(view->viewport()->width() < frameSize.width());
    // Before the first frame the placeholder has nothing to scroll.
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);

    // No pause at the start: the window grows when the first frame comes, so
    // that the whole frame shows without scrolling.
    QVERIFY(startCamera(*window));
    QTRY_COMPARE(part<QWidget>(*window, "label_video")->minimumSize(), frameSize);
    QTRY_VERIFY(view->viewport()->width() >= frameSize.width()
        && view->viewport()->height() >= frameSize.height());
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    // frameGeometry includes the window's frame, so the whole window must lie in the available
    // area.
    QVERIFY(availableArea().contains(window->frameGeometry()));
}

// Original size stored, with the window at the top left or 150 pixels in from the bottom right of
// the available area; then fit best stored.
void TestWebCamWindow::frameLargerThanTheScreen_data()
{
    QTest::addColumn<bool>("originalSize");
    // Where the window's top left corner is when the camera starts, from the
    // available area's top left.
    QTest::addColumn<QPoint>("offset");

    QTest::newRow("original size stored: opens in fit best; original size asked for scrolls")
        << true << QPoint(0, 0);
    QTest::newRow("original size stored, window near the bottom right: moved back onto the screen")
        << true << QPoint(availableArea().width() - 150, availableArea().height() - 150);
    QTest::newRow("fit best: the frame is scaled into the window as it is")
        << false << QPoint(0, 0);
}

void TestWebCamWindow::frameLargerThanTheScreen()
{
    QFETCH(bool, originalSize);
    QFETCH(QPoint, offset);

    Settings::instance()->setZoomOriginal(originalSize);
    // Far larger than the test's screen.
    const QSize frameSize(3840, 2160);
    frames = { solidFrame(Qt::blue, frameSize) };
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QRect available = availableArea();
    window->move(available.topLeft() + offset);
    const QSize sizeBefore = window->size();

    QVERIFY(startCamera(*window));
    auto* video = part<QWidget>(*window, "label_video");
    // The frame is on the widget: the window has had its chance to resize.
    QTRY_COMPARE(video->grab().toImage().pixelColor(video->width() / 2, video->height() / 2),
        QColor(Qt::blue));
    // Once the frame is shown, the window, frame included, must still be inside the available
    // area.
    QVERIFY2(available.contains(window->frameGeometry()),
        qPrintable(describe(window->frameGeometry()) + QStringLiteral(" is not within ")
            + describe(available)));

    // A picture the screen cannot hold in original size is shown fitted, in
    // the window as it was; the stored choice stays.
    auto* view = part<QScrollArea>(*window, "scrollVideo");
    // The view falls back to fit best, shown by the checked action, while the stored zoom setting
    // keeps its value and the window its size.
    QVERIFY(part<QAction>(*window, "actionZoomFitBest")->isChecked());
    QCOMPARE(Settings::instance()->zoomOriginal(), originalSize);
    QCOMPARE(window->size(), sizeBefore);
    QCOMPARE(view->horizontalScrollBar()->maximum(), 0);
    QCOMPARE(view->verticalScrollBar()->maximum(), 0);
    if (originalSize) {
        // Asked for, original size shows one screen pixel per camera pixel and scrolls.
        part<QAction>(*window, "actionZoomOriginal")->trigger();
        // Asked for now, original size makes the widget's minimum the full frame and the scroll
        // area scroll, with the window still on screen.
        QCOMPARE(video->minimumSize(), frameSize);
        QTRY_VERIFY(view->horizontalScrollBar()->maximum() > 0);
        QVERIFY(view->verticalScrollBar()->maximum() > 0);
        QVERIFY(available.contains(window->frameGeometry()));
    }

    // First row only; the saved picture keeps the full 3840x2160 size, with a longer wait for a
    // picture that large.
    if (offset.isNull() && originalSize) {
        // What the view shows does not change what is saved.
        auto* statusBar = part<QStatusBar>(*window, "myStatusBar");
        part<QPushButton>(*window, "pbSnapshot")->click();
        QTRY_VERIFY_WITH_TIMEOUT(
            statusBar->currentMessage().startsWith(QStringLiteral("Saved in: ")), 10000);
        const QStringList pictures = filesIn(saveDir->path(), QStringLiteral("*.png"));
        QCOMPARE(pictures.size(), 1);
        QCOMPARE(QImage(QDir(saveDir->path()).filePath(pictures.first())).size(), frameSize);
    }
}

// The stored size is bounded in each dimension by the available area: on 800x600, 3880x2336
// becomes 800x600 and (500, 601) becomes (500, 600), while 500x400 is kept.
void TestWebCamWindow::storedSizeIsClampedToTheScreen_data()
{
    QTest::addColumn<QSize>("stored");

    const QSize screen = availableArea().size();
    QTest::newRow("fits: kept") << QSize(500, 400);
    QTest::newRow("wider than the screen") << QSize(screen.width() + 300, 400);
    QTest::newRow("taller than the screen") << QSize(500, screen.height() + 1);
    QTest::newRow("grown with a 3840x2160 frame") << QSize(3880, 2336);
}

void TestWebCamWindow::storedSizeIsClampedToTheScreen()
{
    QFETCH(QSize, stored);

    // The window reads its size from this key when it is built.
    QSettings().setValue(QStringLiteral("mainwindow_size"), stored);
    auto window = makeWindow();
    // Clamped before showing; after showing, the frame geometry may still settle, hence the
    // polling check.
    QCOMPARE(window->size(), stored.boundedTo(availableArea().size()));
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // Shown, the window has a frame around it, which must fit too.
    QTRY_VERIFY2(availableArea().contains(window->frameGeometry()),
        qPrintable(describe(window->frameGeometry()) + QStringLiteral(" is not within ")
            + describe(availableArea())));
}

void TestWebCamWindow::zoomGroupStoresChoiceAndSwitchesBothWidgets_data()
{
    QTest::addColumn<bool>("storedOriginal");

    QTest::newRow("stored original size") << true;
    QTest::newRow("stored fit best") << false;
}

void TestWebCamWindow::zoomGroupStoresChoiceAndSwitchesBothWidgets()
{
    QFETCH(bool, storedOriginal);

    Settings::instance()->setZoomOriginal(storedOriginal);
    auto window = makeWindow();
    auto* original = part<QAction>(*window, "actionZoomOriginal");
    auto* fitBest = part<QAction>(*window, "actionZoomFitBest");
    // Exclusive, so checking one zoom action unchecks the other.
    QVERIFY(original->actionGroup() && original->actionGroup()->isExclusive());
    QCOMPARE(fitBest->actionGroup(), original->actionGroup());
    QCOMPARE(original->isChecked(), storedOriginal);
    QCOMPARE(fitBest->isChecked(), !storedOriginal);

    // In original size a frame sets the widget's minimum size to its own;
    // fit best keeps the small minimum.
    const QList<QWidget*> widgets
        = { part<QWidget>(*window, "label_video"), part<QWidget>(*window, "label_motion") };
    const QImage frame = solidFrame(Qt::red, QSize(640, 480));
    // The frame slots are called by name, feeding one frame to the video and the motion widget
    // with no camera running.
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateImage", Q_ARG(QImage, frame)));
    QVERIFY(QMetaObject::invokeMethod(window.get(), "updateImageM", Q_ARG(QImage, frame)));
    const QSize fittedMinimum(160, 120);
    for (QWidget* widget : widgets)
        QCOMPARE(widget->minimumSize(), storedOriginal ? frame.size() : fittedMinimum);

    (storedOriginal ? fitBest : original)->trigger();
    // The other action was triggered, switching the mode both ways in the two rows.
    QCOMPARE(original->isChecked(), !storedOriginal);
    QCOMPARE(fitBest->isChecked(), storedOriginal);
    QCOMPARE(Settings::instance()->zoomOriginal(), !storedOriginal);
    // The choice is written to QSettings at once under "zoom_original".
    QCOMPARE(QSettings().value(QStringLiteral("zoom_original")).toBool(), !storedOriginal);
    for (QWidget* widget : widgets)
        QCOMPARE(widget->minimumSize(), storedOriginal ? fittedMinimum : frame.size());
}

// The answer is kept as an int in the table and turned back into a StandardButton by the test.
void TestWebCamWindow::closeAsksAndStoresGeometryOnOk_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");

    QTest::newRow("Cancel keeps the window, stores nothing") << int(QMessageBox::Cancel) << false;
    QTest::newRow("Ok closes and stores size and state") << int(QMessageBox::Ok) << true;
}

void TestWebCamWindow::closeAsksAndStoresGeometryOnOk()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);

    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // A size unlike the default, so the stored value can be told apart.
    window->resize(500, 520);

    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::StandardButton(answer), &seen);
    // close() runs the confirmation box inside the call and returns false when the answer keeps
    // the window.
    QCOMPARE(window->close(), closes);
    QVERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Confirm Exit"));
    QCOMPARE(seen.text, QStringLiteral("Do you really want to exit?"));
    QCOMPARE(window->isVisible(), !closes);

    QSettings settings;
    // Size and state are stored only when the window really closes.
    QCOMPARE(settings.contains(QStringLiteral("mainwindow_size")), closes);
    QCOMPARE(settings.contains(QStringLiteral("mainwindow_state")), closes);
    if (!closes)
        return;
    QCOMPARE(settings.value(QStringLiteral("mainwindow_size")).toSize(), window->size());
    QVERIFY(!settings.value(QStringLiteral("mainwindow_state")).toByteArray().isEmpty());

    // The next window comes back with that size.
    window.reset();
    // A new window reads the stored size back.
    QCOMPARE(makeWindow()->size(), settings.value(QStringLiteral("mainwindow_size")).toSize());
}

// The window hides into the tray only when the tray setting is on and the probe says the desktop
// has one; otherwise it minimises normally.
void TestWebCamWindow::minimiseToTray_data()
{
    QTest::addColumn<bool>("traySetting");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("toTray");

    QTest::newRow("tray setting off: normal minimise") << false << true << false;
    QTest::newRow("tray on, desktop has a tray: hides to tray") << true << true << true;
    QTest::newRow("tray on, no tray on the desktop: normal minimise") << true << false << false;
}

void TestWebCamWindow::minimiseToTray()
{
    QFETCH(bool, traySetting);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, toTray);

    Settings::instance()->setTray(traySetting);
    trayProbe.available = trayAvailable;
    auto window = makeWindow();
    QCOMPARE(window->trayAvailable(), trayAvailable);
    auto* tray = window->findChild<QSystemTrayIcon*>();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));

    // Minimised through the window state, as a window manager would.
    window->setWindowState(window->windowState() | Qt::WindowMinimized);
    QCOMPARE(tray->isVisible(), toTray);
    QCOMPARE(window->isVisible(), !toTray);
    if (!toTray) {
        QVERIFY(window->isMinimized());
        return;
    }

    // A right click does nothing; a left click brings the window back.
    emit tray->activated(QSystemTrayIcon::Context);
    QVERIFY(!window->isVisible());
    QVERIFY(tray->isVisible());
    // The signal is emitted as the tray does on a click: the context click above kept the window
    // in the tray, this trigger click shows it again and hides the icon.
    emit tray->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window->isVisible());
    QVERIFY(!window->isMinimized());
    QVERIFY(!tray->isVisible());
}

void TestWebCamWindow::toolBarShowsTextsForMissingIcons_data()
{
    QTest::addColumn<QStringList>("themeIcons");

    QTest::newRow("theme with the window's icons") << QStringList { QStringLiteral("camera-web"),
        QStringLiteral("media-playback-start"), QStringLiteral("media-record") };
    QTest::newRow("no icon theme") << QStringList();
}

void TestWebCamWindow::toolBarShowsTextsForMissingIcons()
{
    QFETCH(QStringList, themeIcons);

    // The window built below finds only the listed icon names in the theme.
    TestIconTheme theme(themeIcons);
    QVERIFY(theme.isValid());
    auto window = makeWindow();

    // The tool bar shows icons only; a button without one shows its text.
    const QList<QToolButton*> buttons
        = part<QToolBar>(*window, "toolBar")->findChildren<QToolButton*>();
    QVERIFY(buttons.size() >= 9);
    int iconless = 0;
    int withIcon = 0;
    for (QToolButton* button : buttons) {
        // Skips buttons with no action, such as the tool bar's extension button, and separators.
        if (!button->defaultAction() || button->defaultAction()->isSeparator())
            continue;
        if (!button->icon().isNull()) {
            ++withIcon;
            continue;
        }
        ++iconless;
        QVERIFY2(!button->text().isEmpty(), qPrintable(button->defaultAction()->objectName()));
        // Wider than its text, so the text is not cut off.
        QVERIFY2(
            button->sizeHint().width() > button->fontMetrics().horizontalAdvance(button->text()),
            qPrintable(button->defaultAction()->objectName()));
    }
    // Each of the theme's icons is on one tool bar button; the rest show texts.
    QCOMPARE(withIcon, themeIcons.size());
    QVERIFY(iconless > 0);
}

void TestWebCamWindow::startMinimisedShowsTrayIconOnlyWithTray_data()
{
    QTest::addColumn<bool>("trayAvailable");

    QTest::newRow("desktop has a tray") << true;
    QTest::newRow("no tray on the desktop") << false;
}

void TestWebCamWindow::startMinimisedShowsTrayIconOnlyWithTray()
{
    QFETCH(bool, trayAvailable);

    // Starting minimised with the tray setting on shows the tray icon only when the desktop has a
    // tray.
    Settings::instance()->setStartMinimized(true);
    Settings::instance()->setTray(true);
    trayProbe.available = trayAvailable;
    auto window = makeWindow();
    QCOMPARE(window->findChild<QSystemTrayIcon*>()->isVisible(), trayAvailable);
    QCOMPARE(window->trayAvailable(), trayAvailable);
}

void TestWebCamWindow::settingsDialogsReloadSettingsEvenOnCancel_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("dialogClass");

    QTest::newRow("webcam") << "actionWebcamSettings"
                            << "WebCamSettingsDialog";
    QTest::newRow("motion") << "actionMotionSettings"
                            << "MotionSettingsDialog";
    QTest::newRow("program") << "actionProgramSettings"
                             << "ProgramSettingsDialog";
}

void TestWebCamWindow::settingsDialogsReloadSettingsEvenOnCancel()
{
    QFETCH(QString, action);
    QFETCH(QString, dialogClass);

    // Detection on gives an enabled motion tab; switched off afterwards without telling the
    // window, the tab changes only when the window reloads its settings, which must happen even
    // though the dialog is cancelled.
    Settings::instance()->setMotionDetection(true);
    auto window = makeWindow();
    auto* tabs = part<QTabWidget>(*window, "tabWidget");
    QVERIFY(tabs->isTabEnabled(1));
    tabs->setCurrentIndex(1);
    // Changed behind the window's back: only a reload shows it.
    Settings::instance()->setMotionDetection(false);

    QString seenClass;
    QWidget* seenParent = nullptr;
    ModalAnswerer answerer([&](QWidget* modal) {
        // Without cameras the webcam dialog first asks whether to go on.
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            // The box's default button goes on, and false is returned, so only the settings dialog
            // counts as the answer.
            box->defaultButton()->click();
            return false;
        }
        auto* dialog = qobject_cast<QDialog*>(modal);
        if (!dialog)
            return false;
        seenClass = QString::fromLatin1(dialog->metaObject()->className());
        seenParent = dialog->parentWidget();
        // Cancelled; the checks below show the settings were reloaded all the same.
        dialog->reject();
        return true;
    });
    window->findChild<QAction*>(action)->trigger();
    QVERIFY(answerer.answered());
    QCOMPARE(seenClass, dialogClass);
    // The dialog is parented to the window.
    QCOMPARE(seenParent, window.get());
    QVERIFY(!tabs->isTabEnabled(1));
    QCOMPARE(tabs->currentIndex(), 0);
}

// The read is made to block 1.2 seconds; once reset() returns, the read has ended and the source
// is let go, so the destructor waited for the worker.
void TestWebCamWindow::destructorWaitsForBlockedRead()
{
    auto window = makeWindow();
    QVERIFY(startCamera(*window));

    // A camera read that blocks longer than the one second an owner used to wait.
    control->readDelayMs = 1200;
    QTRY_VERIFY(control->inRead.load());
    // After 50 ms the read still runs, so the window is destroyed in the middle of it.
    QTest::qWait(50);
    QVERIFY(control->inRead.load());

    // Destroying a worker whose thread still runs would abort the process.
    window.reset();
    QVERIFY(!control->inRead.load());
    QVERIFY(control->released.load());
}

// A mask file that does not exist stops Start before any source is made, with the system's error
// text; with detection off the mask is not used and Start works.
void TestWebCamWindow::unusableMaskStopsTheStart()
{
    const QString mask = saveDir->filePath(QStringLiteral("gone.png"));
    Settings::instance()->setMotionDetection(true);
    Settings::instance()->setMotionMask(mask);
    auto window = makeWindow();

    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Ok, &seen);
    part<QAction>(*window, "actionStart")->trigger();
    QVERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Error!"));
    QCOMPARE(seen.text,
        QStringLiteral("Cannot use the motion mask \"%1\": No such file or directory").arg(mask));
    QCOMPARE(control->sourcesMade.load(), 0);
    QVERIFY(part<QAction>(*window, "actionStart")->isEnabled());

    // Without the detector the mask does not matter: the camera starts.
    Settings::instance()->setMotionDetection(false);
    QVERIFY(startCamera(*window));
}

void TestWebCamWindow::savedFilesGoThroughTheEventCommandAndTheLimit()
{
    // Outlives the window, whose status bar still speaks as it goes.
    QStringList messages;
    // An old recording of ours beyond the limit, and a command that fails.
    const QString old = saveDir->filePath(QStringLiteral("vid0101T000000.avi"));
    QFile oldFile(old);
    // A 2 MiB file, twice the 1 MB limit set below, dated a day back, so it is older than the
    // picture the test takes.
    QVERIFY(oldFile.open(QIODevice::WriteOnly) && oldFile.resize(2 * 1024 * 1024));
    QVERIFY(oldFile.setFileTime(
        QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    oldFile.close();
    Settings::instance()->setMaxFolderMb(1);
    // The command writes "refused" to standard error and exits with status 4; both are expected in
    // the status bar message.
    Settings::instance()->setOnEventCommand(QStringLiteral("sh -c \"echo refused >&2; exit 4\""));
    auto window = makeWindow();
    QVERIFY(startCamera(*window));
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");

    // Connected after the start, so the messages collected come from the snapshot onwards.
    connect(statusBar, &QStatusBar::messageChanged, this,
        [&messages](const QString& text) { messages << text; });
    part<QPushButton>(*window, "pbSnapshot")->click();
    QTRY_VERIFY(filesIn(saveDir->path(), QStringLiteral("*.png")).size() == 1);
    const QString picture
        = QDir(saveDir->path())
              .absoluteFilePath(filesIn(saveDir->path(), QStringLiteral("*.png")).first());
    QTRY_VERIFY(messages.contains(
        QStringLiteral("The event command failed for %1: exit status 4: refused").arg(picture)));
    // The old recording is removed to stay under the limit, and the new picture stays.
    QVERIFY(messages.contains(
        QStringLiteral("Removed %1 to stay under 1 MB").arg(QFileInfo(old).absoluteFilePath())));
    QVERIFY(!QFile::exists(old));
    QVERIFY(QFile::exists(picture));
}

// Each action's shortcut and the menu holding it; the camera controls action has none but must
// still be in the Settings menu.
void TestWebCamWindow::shortcutsAreInTheMenus_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Space takes a snapshot")
        << "actionSnapshot" << QKeySequence(Qt::Key_Space) << "menuFile";
    QTest::newRow("Ctrl+R records")
        << "actionRecord" << QKeySequence(Qt::CTRL + Qt::Key_R) << "menuFile";
    QTest::newRow("Ctrl+Q quits") << "actionQuit" << QKeySequence(Qt::CTRL + Qt::Key_Q)
                                  << "menuFile";
    QTest::newRow("F11 toggles full screen")
        << "actionFullScreen" << QKeySequence(Qt::Key_F11) << "menuView";
    QTest::newRow("camera controls, in Settings")
        << "actionCameraControls" << QKeySequence() << "menu_Settings";
}

void TestWebCamWindow::shortcutsAreInTheMenus()
{
    QFETCH(QString, action);
    QFETCH(QKeySequence, keys);
    QFETCH(QString, menu);
    auto window = makeWindow();
    auto* found = part<QAction>(*window, qPrintable(action));
    QCOMPARE(found->shortcut(), keys);
    // A menu shows an action's shortcut beside it.
    QVERIFY(part<QMenu>(*window, qPrintable(menu))->actions().contains(found));
}

void TestWebCamWindow::shortcutsAct()
{
    auto window = makeWindow();
    window->show();
    // Key clicks reach the window's shortcuts only while it is active, so the test activates it
    // and waits.
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QVERIFY(startCamera(*window));
    auto* statusBar = part<QStatusBar>(*window, "myStatusBar");

    QTest::keyClick(window.get(), Qt::Key_Space);
    QTRY_COMPARE(filesIn(saveDir->path(), QStringLiteral("*.png")).size(), 1);
    QTRY_VERIFY(statusBar->currentMessage().startsWith(QStringLiteral("Saved in: ")));

    // Ctrl+R starts a recording, shown by the indicator; pressed again it stops it, and the
    // completed file appears.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QTRY_VERIFY(part<QWidget>(*window, "recordingIndicator")->isVisible());
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier);
    QTRY_COMPARE(filesIn(saveDir->path(), QStringLiteral("*.avi")).size(), 1);

    auto* fullScreen = part<QAction>(*window, "actionFullScreen");
    QTest::keyClick(window.get(), Qt::Key_F11);
    QTRY_VERIFY(window->isFullScreen());
    QVERIFY(fullScreen->isChecked());
    QTest::keyClick(window.get(), Qt::Key_F11);
    QTRY_VERIFY(!window->isFullScreen());
    QVERIFY(!fullScreen->isChecked());

    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Cancel, &seen);
    // Ctrl+Q asks as closing does; Cancel keeps the window.
    QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    QTRY_VERIFY(answerer->answered());
    QCOMPARE(seen.text, QStringLiteral("Do you really want to exit?"));
    QVERIFY(window->isVisible());
}

// The tray tip follows the camera: off, watching the device, recording it, watching, and off again
// after Stop.
void TestWebCamWindow::trayTellsWhatTheProgramDoes()
{
    auto window = makeWindow();
    auto* tray = window->findChild<QSystemTrayIcon*>();
    QCOMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: camera off"));

    QVERIFY(startCamera(*window));
    QCOMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: watching /dev/video0"));
    part<QPushButton>(*window, "pbRecord")->click();
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: recording /dev/video0"));
    part<QPushButton>(*window, "pbRecord")->click();
    QTRY_COMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: watching /dev/video0"));
    part<QAction>(*window, "actionStop")->trigger();
    QCOMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: camera off"));
}

// The tray menu holds Show, Snapshot, a separator with empty text, and Quit, in that order.
void TestWebCamWindow::trayMenuShowsSnapshotsAndQuits()
{
    Settings::instance()->setTray(true);
    trayProbe.available = true;
    auto window = makeWindow();
    auto* tray = window->findChild<QSystemTrayIcon*>();
    QMenu* menu = tray->contextMenu();
    QVERIFY(menu);
    QStringList texts;
    for (QAction* entry : menu->actions())
        texts << entry->text();
    QCOMPARE(texts, QStringList({ "Show", "Snapshot", "", "Quit" }));
    // Snapshot is the window's own action: usable only while the camera runs.
    QCOMPARE(menu->actions().at(1), part<QAction>(*window, "actionSnapshot"));

    // In the tray (minimising there is minimiseToTray's business).
    tray->show();
    // The icon was shown directly with the window never shown; Show then brings the window up and
    // hides the icon.
    QVERIFY(!window->isVisible());
    menu->actions().at(0)->trigger();
    QVERIFY(window->isVisible());
    QVERIFY(!tray->isVisible());

    // Quit asks first, like closing the window.
    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Cancel, &seen);
    // Quit, at index 3.
    menu->actions().at(3)->trigger();
    QVERIFY(answerer->answered());
    QCOMPARE(seen.title, QStringLiteral("Confirm Exit"));
    QVERIFY(window->isVisible());
}

void TestWebCamWindow::recordingShowsARedDotAndItsTime()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(startCamera(*window));
    auto* indicator = part<QWidget>(*window, "recordingIndicator");
    auto* dot = part<QLabel>(*window, "recordingDot");
    auto* time = part<QLabel>(*window, "recordingTime");
    QVERIFY(!indicator->isVisible());

    part<QPushButton>(*window, "pbRecord")->click();
    QTRY_VERIFY(indicator->isVisible());
    QCOMPARE(time->text(), QStringLiteral("0:00:00"));
    QCOMPARE(dot->text(), QStringLiteral("\u25CF"));
    const QColor colour = dot->palette().color(QPalette::WindowText);
    // A strongly red dot: red above 150, green and blue below 60.
    QVERIFY(colour.red() > 150 && colour.green() < 60 && colour.blue() < 60);

    part<QPushButton>(*window, "pbRecord")->click();
    QTRY_VERIFY(!indicator->isVisible());
    // Stopping the camera ends a recording and its indicator too.
    part<QPushButton>(*window, "pbRecord")->click();
    QTRY_VERIFY(indicator->isVisible());
    // Stop ends the recording and hides the indicator synchronously.
    part<QAction>(*window, "actionStop")->trigger();
    QVERIFY(!indicator->isVisible());
}

// After a saved snapshot the link appears with the folder's absolute path in its tip; activating
// it asks the fake desktop to open that folder.
void TestWebCamWindow::savedFileOffersItsFolder()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(startCamera(*window));
    auto* link = part<QLabel>(*window, "openFolderLink");
    QVERIFY(!link->isVisible());

    part<QPushButton>(*window, "pbSnapshot")->click();
    QTRY_VERIFY(link->isVisible());
    const QString folder = QFileInfo(saveDir->path()).absoluteFilePath();
    QVERIFY2(link->toolTip().contains(folder), qPrintable(link->toolTip()));
    // Emitted as the label does when its link is clicked.
    emit link->linkActivated(QStringLiteral("folder"));
    QCOMPARE(desktop.openedFolders, QStringList { folder });
}

// The view's message goes from the prompt, to the error text after a failed start, to nothing once
// a picture shows, and stays empty after Stop.
void TestWebCamWindow::emptyViewSaysWhatToDo()
{
    const QString pressStart = QStringLiteral("Press Start to show the camera");
    control->openFails = true;
    auto window = makeWindow();
    auto* video = part<VideoWidget>(*window, "label_video");
    QCOMPARE(video->message(), pressStart);

    // A start that fails says so in the view too, after the box has gone.
    BoxSeen seen;
    auto answerer = answerBox(QMessageBox::Ok, &seen);
    part<QAction>(*window, "actionStart")->trigger();
    QTRY_VERIFY(answerer->answered());
    QCOMPARE(video->message(), QStringLiteral("Error accessing videodevice"));

    // The picture replaces the message, and stays without it after a stop.
    control->openFails = false;
    QVERIFY(startCamera(*window));
    QTRY_VERIFY(video->hasImage());
    QVERIFY(video->message().isEmpty());
    part<QAction>(*window, "actionStop")->trigger();
    QVERIFY(video->message().isEmpty());
}

// Stored control values are written to the camera at each start; a value the camera refuses is
// reported in the status bar with the system's error text, and the start goes on.
void TestWebCamWindow::rememberedControlsAreGivenAtStart()
{
    FakeVideoDeviceSystem system;
    FakeVideoDeviceSystem::Node node = FakeVideoDeviceSystem::webcam();
    // This fake node refuses power_line_frequency with EIO.
    node.control(V4L2_CID_POWER_LINE_FREQUENCY)->refuseWith = EIO;
    system.addNode(QStringLiteral("/dev/video0"), node);
    Settings::instance()->setDeviceSystem(&system);
    // Values are stored per camera by name and bus; brightness reaching -40 below shows they match
    // the fake node.
    const CameraIdentity camera { QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") };
    Settings::instance()->setCameraControlValue(camera, QStringLiteral("brightness"), -40);
    Settings::instance()->setCameraControlValue(camera, QStringLiteral("power_line_frequency"), 2);
    QStringList messages;
    {
        // The window lives in this block, so it is destroyed while system still exists, and the
        // device system is pointed back to devices before system goes at the end of the function.
        auto window = makeWindow();
        connect(part<QStatusBar>(*window, "myStatusBar"), &QStatusBar::messageChanged, this,
            [&messages](const QString& text) { messages << text; });
        QVERIFY(startCamera(*window));
        QCOMPARE(system.control(QStringLiteral("/dev/video0"), V4L2_CID_BRIGHTNESS)->value, -40);
        QVERIFY2(
            messages.contains(QStringLiteral("The camera did not take power_line_frequency = 2: %1")
                                  .arg(QString::fromLocal8Bit(std::strerror(EIO)))),
            qPrintable(messages.join(QLatin1Char('|'))));

        // Again at the next start: a camera may forget them when it is reopened.
        system.nodes[QStringLiteral("/dev/video0")].control(V4L2_CID_BRIGHTNESS)->value = 0;
        part<QAction>(*window, "actionStop")->trigger();
        QVERIFY(startCamera(*window));
        QCOMPARE(system.control(QStringLiteral("/dev/video0"), V4L2_CID_BRIGHTNESS)->value, -40);
        // Each descriptor opened to set the controls has been closed.
        QCOMPARE(system.openDescriptors(), 0);
    }
    Settings::instance()->setDeviceSystem(&devices);
}

// The controls window opens while the camera runs without blocking the main window; a slider
// writes to the device at once, asking again reuses the window, and closing it deletes it and
// closes its descriptor.
void TestWebCamWindow::cameraControlsWorkWhileThePictureRuns()
{
    FakeVideoDeviceSystem system;
    system.addNode(QStringLiteral("/dev/video0"), FakeVideoDeviceSystem::webcam());
    Settings::instance()->setDeviceSystem(&system);
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(startCamera(*window));
        auto* action = part<QAction>(*window, "actionCameraControls");
        QVERIFY(action->isEnabled());

        action->trigger();
        auto* dialog = window->findChild<QDialog*>(QStringLiteral("CameraControlsDialog"));
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        // Not modal: the window still takes the user's snapshots meanwhile.
        QVERIFY(!QApplication::activeModalWidget());
        QVERIFY(part<QAction>(*window, "actionSnapshot")->isEnabled());
        auto* brightness = dialog->findChild<QWidget*>(QStringLiteral("brightness"));
        QVERIFY(brightness && brightness->isEnabled());
        brightness->findChild<QSlider*>()->setValue(50);
        QCOMPARE(system.control(QStringLiteral("/dev/video0"), V4L2_CID_BRIGHTNESS)->value, 50);

        // Asked again, the same window comes to the front.
        action->trigger();
        QCOMPARE(window->findChildren<QDialog*>(QStringLiteral("CameraControlsDialog")).size(), 1);
        // Closed, it lets go of the camera's node.
        QPointer<QDialog> closed = dialog;
        dialog->close();
        // The QPointer turning null shows the dialog was deleted after closing.
        QTRY_VERIFY(!closed);
        QCOMPARE(system.openDescriptors(), 0);
    }
    Settings::instance()->setDeviceSystem(&devices);
}

// A camera that disappears is waited for: the picture is dimmed with a message, most actions are
// disabled and no box appears. Another camera on the old node is ignored; the same camera on
// another node is started again with its stored controls.
void TestWebCamWindow::lostCameraIsWaitedForAndComesBack()
{
    FakeVideoDeviceSystem system;
    system.addNode(QStringLiteral("/dev/video0"), FakeVideoDeviceSystem::webcam());
    Settings::instance()->setDeviceSystem(&system);
    const CameraIdentity camera { QStringLiteral("Fake Camera"), QStringLiteral("usb-fake-1") };
    Settings::instance()->setCameraControlValue(camera, QStringLiteral("brightness"), -40);
    // Three pictures, then nothing: the camera is taken as lost after a while.
    control->readFailsFrom = 3;
    {
        auto window = makeWindow();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QVERIFY(startCamera(*window));
        auto* video = part<VideoWidget>(*window, "label_video");
        auto* tray = window->findChild<QSystemTrayIcon*>();
        QTRY_VERIFY(video->hasImage());
        part<QAction>(*window, "actionCameraControls")->trigger();
        auto* dialog = window->findChild<QDialog*>(QStringLiteral("CameraControlsDialog"));
        QVERIFY(dialog);

        // Unplugged: the node goes with the camera.
        system.removeNode(QStringLiteral("/dev/video0"));
        // Tells the window the device nodes changed, as unplugging would.
        system.announceNodesChanged();
        const QString lost = QStringLiteral("The camera was lost; waiting for it to come back");
        // Up to fifteen seconds, since the camera is taken as lost only after reads have failed
        // for a while.
        QTRY_COMPARE_WITH_TIMEOUT(video->message(), lost, 15000);
        QVERIFY(video->isDimmed());
        QCOMPARE(part<QStatusBar>(*window, "myStatusBar")->currentMessage(), lost);
        QCOMPARE(tray->toolTip(),
            QStringLiteral("zav-videocamera: waiting for /dev/video0 to come back"));
        QVERIFY(!part<QAction>(*window, "actionStart")->isEnabled());
        QVERIFY(part<QAction>(*window, "actionStop")->isEnabled());
        QVERIFY(!part<QAction>(*window, "actionSnapshot")->isEnabled());
        QVERIFY(!part<QAction>(*window, "actionWebcamSettings")->isEnabled());
        // No box: nothing to answer, the window waits by itself.
        QVERIFY(!QApplication::activeModalWidget());
        // The controls let go of the node.
        QCOMPARE(system.openDescriptors(), 0);
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("messageLabel"))->text(),
            QStringLiteral("The camera is not connected."));

        // Another camera is plugged in: not the one that was lost.
        FakeVideoDeviceSystem::Node other = FakeVideoDeviceSystem::webcam();
        // A different bus id makes this a different camera.
        other.busInfo = "usb-fake-7";
        system.addNode(QStringLiteral("/dev/video0"), other);
        system.announceNodesChanged();
        // Still one source: nothing was started for it.
        QCOMPARE(control->sourcesMade.load(), 1);
        QVERIFY(video->isDimmed());

        // The same camera, on the next free node.
        control->readFailsFrom = -1;
        // The same fake camera, now at /dev/video1.
        system.addNode(QStringLiteral("/dev/video1"), FakeVideoDeviceSystem::webcam());
        system.announceNodesChanged();
        QTRY_VERIFY(!video->isDimmed());
        QVERIFY(video->message().isEmpty());
        QCOMPARE(control->sourcesMade.load(), 2);
        // The new source was made for device 1.
        QCOMPARE(control->lastDeviceNumber.load(), 1);
        QTRY_VERIFY(part<QAction>(*window, "actionSnapshot")->isEnabled());
        QCOMPARE(tray->toolTip(), QStringLiteral("zav-videocamera: watching /dev/video1"));
        // With its controls again, in the camera and in the open controls window.
        QCOMPARE(system.control(QStringLiteral("/dev/video1"), V4L2_CID_BRIGHTNESS)->value, -40);
        QCOMPARE(dialog->findChild<QWidget*>(QStringLiteral("brightness"))
                     ->findChild<QSlider*>()
                     ->value(),
            -40);
        QVERIFY(dialog->findChild<QWidget*>(QStringLiteral("brightness"))->isEnabled());
    }
    Settings::instance()->setDeviceSystem(&devices);
}

// Stop while waiting ends the wait: the last picture stays, not dimmed, with no message, and a
// camera coming back afterwards is not started.
void TestWebCamWindow::stopGivesUpWaiting()
{
    FakeVideoDeviceSystem system;
    system.addNode(QStringLiteral("/dev/video0"), FakeVideoDeviceSystem::webcam());
    Settings::instance()->setDeviceSystem(&system);
    control->readFailsFrom = 2;
    {
        auto window = makeWindow();
        QVERIFY(startCamera(*window));
        auto* video = part<VideoWidget>(*window, "label_video");
        // Removed without an announcement: the failing reads alone lead to the waiting state.
        system.removeNode(QStringLiteral("/dev/video0"));
        QTRY_VERIFY_WITH_TIMEOUT(video->isDimmed(), 15000);

        part<QAction>(*window, "actionStop")->trigger();
        QVERIFY(!video->isDimmed());
        QVERIFY(video->message().isEmpty());
        QVERIFY(video->hasImage());
        QVERIFY(part<QAction>(*window, "actionStart")->isEnabled());
        QCOMPARE(window->findChild<QSystemTrayIcon*>()->toolTip(),
            QStringLiteral("zav-videocamera: camera off"));
        // Back after the user gave up: left alone.
        control->readFailsFrom = -1;
        system.addNode(QStringLiteral("/dev/video0"), FakeVideoDeviceSystem::webcam());
        system.announceNodesChanged();
        // A short wait gives any reaction to the announcement time to happen; none must.
        QTest::qWait(50);
        QCOMPARE(control->sourcesMade.load(), 1);
    }
    Settings::instance()->setDeviceSystem(&devices);
}

// A busy node, with opening failing, gets its own message, in the box and in the view; once it is
// free the same Start works.
void TestWebCamWindow::busyCameraIsToldApart()
{
    FakeVideoDeviceSystem system;
    FakeVideoDeviceSystem::Node node = FakeVideoDeviceSystem::webcam();
    node.busy = true;
    system.addNode(QStringLiteral("/dev/video0"), node);
    Settings::instance()->setDeviceSystem(&system);
    control->openFails = true;
    {
        auto window = makeWindow();
        BoxSeen seen;
        auto answerer = answerBox(QMessageBox::Ok, &seen);
        part<QAction>(*window, "actionStart")->trigger();
        QTRY_VERIFY(answerer->answered());
        QCOMPARE(seen.text, QStringLiteral("The camera is in use by another program"));
        QCOMPARE(part<VideoWidget>(*window, "label_video")->message(), seen.text);
        QVERIFY(part<QAction>(*window, "actionStart")->isEnabled());

        // Let go by the other program: the same Start works.
        control->openFails = false;
        system.nodes[QStringLiteral("/dev/video0")].busy = false;
        QVERIFY(startCamera(*window));
    }
    Settings::instance()->setDeviceSystem(&devices);
}

// QTEST_MAIN creates the application object and runs each private slot as a test; the moc include
// is needed because the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestWebCamWindow)
#include "tst_webcamwindow.moc"
