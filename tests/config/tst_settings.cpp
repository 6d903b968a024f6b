// SPDX-License-Identifier: GPL-2.0-or-later
#include "fakedesktop.h"
#include "fakevideodevicesystem.h"
#include "settings.h"

#include <QtTest>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>

#include <functional>

namespace {

/** One key of the store: how the program reads and writes it through Settings. */
struct Key
{
    // The key's name in the store, which is also its name in the settingKeys() table.
    QString name;
    // What the getter must return for an empty store.
    QVariant defaultValue;
    // A different valid value, used to prove the setter really writes.
    QVariant otherValue;
    // Type-erased accessors, so one table can cover bool, int, double, QString, QSize and
    // QByteArray keys alike.
    std::function<QVariant(Settings*)> get;
    std::function<void(Settings*, const QVariant&)> set;
};

// Overload for setters taking T by value (bool, int, double). The member-pointer type must match
// exactly, so setters taking const T& need the second overload.
template <typename T>
Key key(const char* name, const T& defaultValue, const T& otherValue, T (Settings::*getter)(),
    void (Settings::*setter)(T))
{
    // The getter's result is wrapped in a QVariant; the setter unwraps its argument with
    // value<T>() before calling through the member pointer.
    return Key { QString::fromLatin1(name), QVariant::fromValue(defaultValue),
        QVariant::fromValue(otherValue),
        [getter](Settings* s) { return QVariant::fromValue((s->*getter)()); },
        [setter](Settings* s, const QVariant& v) { (s->*setter)(v.value<T>()); } };
}

// Overload for setters taking const T&, such as QString, QSize and QByteArray.
template <typename T>
Key key(const char* name, const T& defaultValue, const T& otherValue, T (Settings::*getter)(),
    void (Settings::*setter)(const T&))
{
    return Key { QString::fromLatin1(name), QVariant::fromValue(defaultValue),
        QVariant::fromValue(otherValue),
        [getter](Settings* s) { return QVariant::fromValue((s->*getter)()); },
        [setter](Settings* s, const QVariant& v) { (s->*setter)(v.value<T>()); } };
}

// Every key Settings stores, with its expected default. emptyStoreGivesDefaults checks each
// default against Settings itself. The table is rebuilt on each call, so the save path follows
// QStandardPaths as it is at that moment.
QList<Key> allKeys()
{
    // The expected default save path: the Movies location followed by "/zav-videocamera/", with a
    // trailing slash.
    const QString defaultSavePath
        = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/zav-videocamera/";
    return {
        key("tray", false, true, &Settings::tray, &Settings::setTray),
        key("start_minimized", false, true, &Settings::startMinimized,
            &Settings::setStartMinimized),
        key("save_path", defaultSavePath, QStringLiteral("/srv/camera/"), &Settings::savePath,
            &Settings::setSavePath),
        key("device_number", 0, 4, &Settings::deviceNumber, &Settings::setDeviceNumber),
        key("flip", false, true, &Settings::flip, &Settings::setFlip),
        key("timestamp", false, true, &Settings::timestamp, &Settings::setTimestamp),
        key("limit_fps", 25, 20, &Settings::limitFps, &Settings::setLimitFps),
        key("recorded_video_size", QSize(-1, -1), QSize(1280, 720),
            &Settings::storedRecordedVideoSize, &Settings::setRecordedVideoSize),
        key("video_format", QStringLiteral("avi"), QStringLiteral("mp4"), &Settings::videoFormat,
            &Settings::setVideoFormat),
        key("record_sound", false, true, &Settings::recordSound, &Settings::setRecordSound),
        key("sound_source", QString(),
            QStringLiteral("alsa_input.usb-046d_HD_Pro_Webcam_C920-02.analog-stereo"),
            &Settings::soundSource, &Settings::setSoundSource),
        key("zoom_original", true, false, &Settings::zoomOriginal, &Settings::setZoomOriginal),
        key("motion_detection", false, true, &Settings::motionDetection,
            &Settings::setMotionDetection),
        key("disable_display", false, true, &Settings::disableDisplay,
            &Settings::setDisableDisplay),
        key("detection_threshold", 30, 95, &Settings::detectionThreshold,
            &Settings::setDetectionThreshold),
        key("save_on_motion", false, true, &Settings::saveOnMotion, &Settings::setSaveOnMotion),
        key("show_global_marker", true, false, &Settings::showGlobalMarker,
            &Settings::setShowGlobalMarker),
        key("show_component_markers", true, false, &Settings::showComponentMarkers,
            &Settings::setShowComponentMarkers),
        key("image_capture_mode", true, false, &Settings::imageCaptureMode,
            &Settings::setImageCaptureMode),
        key("capture_image_delay", 1, 7, &Settings::captureImageDelay,
            &Settings::setCaptureImageDelay),
        key("min_motion_area_percent", 5.0, 12.5, &Settings::minMotionAreaPercent,
            &Settings::setMinMotionAreaPercent),
        key("min_motion_frames", 1, 3, &Settings::minMotionFrames, &Settings::setMinMotionFrames),
        key("ignore_light_changes", true, false, &Settings::ignoreLightChanges,
            &Settings::setIgnoreLightChanges),
        key("pre_motion_seconds", 0, 3, &Settings::preMotionSeconds,
            &Settings::setPreMotionSeconds),
        key("motion_mask", QString(), QStringLiteral("/srv/camera/mask.png"), &Settings::motionMask,
            &Settings::setMotionMask),
        key("on_event_command", QString(), QStringLiteral("notify-send Motion"),
            &Settings::onEventCommand, &Settings::setOnEventCommand),
        key("on_event_timeout", 60, 300, &Settings::onEventTimeout, &Settings::setOnEventTimeout),
        key("max_folder_mb", 0, 2048, &Settings::maxFolderMb, &Settings::setMaxFolderMb),
        key("mainwindow_size", QSize(340, 390), QSize(800, 600), &Settings::mainWindowSize,
            &Settings::setMainWindowSize),
        key("mainwindow_state", QByteArray(), QByteArray("\0\xff state", 8),
            &Settings::mainWindowState, &Settings::setMainWindowState),
        key("webcamsettingsdialog_size", QSize(355, 220), QSize(480, 330),
            &Settings::webcamSettingsDialogSize, &Settings::setWebcamSettingsDialogSize),
        key("motiondetectionsettings_dialog", QSize(260, 200), QSize(520, 640),
            &Settings::motionSettingsDialogSize, &Settings::setMotionSettingsDialogSize),
        key("ProgramSettingsdialog_size", QSize(355, 350), QSize(400, 260),
            &Settings::programSettingsDialogSize, &Settings::setProgramSettingsDialogSize),
        key("cameracontrolsdialog_size", QSize(460, 540), QSize(600, 700),
            &Settings::cameraControlsDialogSize, &Settings::setCameraControlsDialogSize),
    };
}

// Linear search by exact name. A misspelt name in a data row stops the whole run instead of giving
// an empty Key.
Key keyNamed(const QString& name)
{
    for (const Key& k : allKeys()) {
        if (k.name == name)
            return k;
    }
    // qFatal does not return, so no value is needed after the loop.
    qFatal("no key named %s", qPrintable(name));
}

/** The full warning the store gives for @p key; @p problem is the part after the file name. */
QString warningFor(const QString& key, const QString& problem)
{
    // The exact warning text. The file name comes from a fresh QSettings, so it follows the
    // temporary store path set in initTestCase.
    return QStringLiteral("Setting \"%1\" in %2: %3").arg(key, QSettings().fileName(), problem);
}

/** Collects every warning logged while it exists, instead of printing it. */
class WarningCatcher
{
public:
    // current points at the newest catcher. The handler that was installed before is kept so the
    // destructor can put it back.
    WarningCatcher()
    {
        current = this;
        previous = qInstallMessageHandler(&WarningCatcher::handle);
    }
    ~WarningCatcher()
    {
        // Restores the earlier handler before clearing current, so no message arrives while
        // current is null and this handler is still installed.
        qInstallMessageHandler(previous);
        current = nullptr;
    }

    // Warning texts in the order they were logged.
    QStringList warnings;

private:
    // Only warnings are collected. Every other type, and any warning logged while no catcher
    // exists, goes to the earlier handler, so QTest still sees debug and fatal messages.
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        if (type == QtWarningMsg && current)
            current->warnings << message;
        else if (previous)
            previous(type, context, message);
    }

    // Static because a Qt message handler is a plain function pointer with no object; inline
    // allows defining them inside the class.
    static inline WarningCatcher* current = nullptr;
    static inline QtMessageHandler previous = nullptr;
};

/** A camera at /dev/video<number> offering 320x240 and 640x480. */
FakeVideoDeviceSystem::Node smallCamera()
{
    // A single YUYV format. 640x480 is its largest size and offers 30 fps, which reaches the
    // default limit of 25, so the recordedVideoSize rows expect it as the camera default.
    FakeVideoDeviceSystem::Format yuyv;
    yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
    yuyv.sizes = { FakeVideoDeviceSystem::discrete(320, 240, { 30 }),
        FakeVideoDeviceSystem::discrete(640, 480, { 30, 15 }) };
    FakeVideoDeviceSystem::Node node;
    node.formats = { yuyv };
    return node;
}

} // namespace

// init gives each test an empty store, cleared problem reports and fresh fakes; cleanup detaches
// and deletes the fakes.
class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyStoreGivesDefaults_data();
    void emptyStoreGivesDefaults();
    void setterRoundTrips_data();
    void setterRoundTrips();
    void storesOnlyItsOwnKeys();
    void getterSeesOtherWriters_data();
    void getterSeesOtherWriters();
    void savePathDefault();
    void storedValueIsChecked_data();
    void storedValueIsChecked();
    void warningIsGivenOncePerKey();
    void handEditedFileIsChecked();
    void settersStoreValuesUnchecked();
    void settingInRangeForCommandLineValues_data();
    void settingInRangeForCommandLineValues();

    void recordedVideoSize_data();
    void recordedVideoSize();
    void cameraDefaultReachesTheFrameRate_data();
    void cameraDefaultReachesTheFrameRate();

    void cameraControlsAreKeptPerCamera();
    void cameraControlValueThatIsNotANumber();
    void cameraGroupOfANearNamesake();

    void autostartGoesToDesktopIntegration();
    void seamsRestoreTheRealOnes();

private:
    // Folder holding both the native and the INI user-scope store for this run.
    QTemporaryDir storeDir;
    // Created in init and deleted in cleanup, after Settings no longer points at it.
    FakeVideoDeviceSystem* devices = nullptr;
    FakeDesktopIntegration* desktop = nullptr;
};

void TestSettings::initTestCase()
{
    QVERIFY(storeDir.isValid());
    QCoreApplication::setOrganizationName(QStringLiteral("zav-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_settings"));
    // Before the store is opened for the first time, so the user's own
    // settings are never read or written.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    // Both formats are redirected, so the store lands in the temporary folder whichever format
    // QSettings() uses on this platform.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, storeDir.path());
    // Proves the redirection took effect before any test writes.
    QVERIFY(QSettings().fileName().startsWith(storeDir.path()));
}

void TestSettings::init()
{
    QSettings store;
    // Clearing and syncing leaves the file empty on disk, not just in memory.
    store.clear();
    store.sync();
    // Settings warns once per key. Without this, a warning raised in an earlier test would be
    // missing from a later test's expected list.
    Settings::instance()->forgetReportedProblems();
    devices = new FakeVideoDeviceSystem;
    desktop = new FakeDesktopIntegration;
    Settings::instance()->setDeviceSystem(devices);
    Settings::instance()->setDesktopIntegration(desktop);
}

void TestSettings::cleanup()
{
    // Detach before deleting, so Settings never holds a pointer to a deleted fake.
    Settings::instance()->setDeviceSystem(nullptr);
    Settings::instance()->setDesktopIntegration(nullptr);
    delete devices;
    devices = nullptr;
    delete desktop;
    desktop = nullptr;
}

// One row per key, named after the key and carrying its index into allKeys(). setterRoundTrips and
// getterSeesOtherWriters reuse these rows.
void TestSettings::emptyStoreGivesDefaults_data()
{
    QTest::addColumn<int>("index");
    const QList<Key> keys = allKeys();
    for (int i = 0; i < keys.size(); ++i)
        QTest::newRow(qPrintable(keys.at(i).name)) << i;
}

void TestSettings::emptyStoreGivesDefaults()
{
    QFETCH(int, index);
    const Key k = allKeys().at(index);
    QCOMPARE(k.get(Settings::instance()), k.defaultValue);
    // Reading supplies the default without storing it.
    QVERIFY(!QSettings().contains(k.name));
}

void TestSettings::setterRoundTrips_data()
{
    emptyStoreGivesDefaults_data();
}

// Writes the other value and then the default back. Each time it checks both the getter and the
// raw store, the second time after a sync.
void TestSettings::setterRoundTrips()
{
    QFETCH(int, index);
    const Key k = allKeys().at(index);
    Settings* settings = Settings::instance();

    k.set(settings, k.otherValue);
    QCOMPARE(k.get(settings), k.otherValue);
    // Stored under the key's own name, as the value's own type.
    QCOMPARE(QSettings().value(k.name), k.otherValue);

    k.set(settings, k.defaultValue);
    QCOMPARE(k.get(settings), k.defaultValue);
    settings->sync();
    QCOMPARE(QSettings().value(k.name), k.defaultValue);
}

// Setting every key writes exactly the keys in the settingKeys() table and nothing else.
void TestSettings::storesOnlyItsOwnKeys()
{
    Settings* settings = Settings::instance();
    for (const Key& k : allKeys())
        k.set(settings, k.otherValue);
    settings->sync();

    // Each under its name in the table, and nothing besides: the next start
    // reports any other key in the file as unknown.
    QStringList tableNames;
    for (const SettingKey& entry : settingKeys())
        tableNames << entry.name;
    tableNames.sort();
    // A separate QSettings on the same file in INI format, so only what was actually written to
    // the file counts. Both lists are sorted so order does not matter.
    QStringList stored = QSettings(QSettings().fileName(), QSettings::IniFormat).allKeys();
    stored.sort();
    QCOMPARE(stored, tableNames);
}

void TestSettings::getterSeesOtherWriters_data()
{
    emptyStoreGivesDefaults_data();
}

// Another QSettings writes the key, and Settings returns the new value without restarting, so the
// getter reads the store on each call.
void TestSettings::getterSeesOtherWriters()
{
    QFETCH(int, index);
    const Key k = allKeys().at(index);
    Settings* settings = Settings::instance();
    QCOMPARE(k.get(settings), k.defaultValue);
    {
        // The inner scope destroys this store before Settings reads the key again.
        QSettings other;
        other.setValue(k.name, k.otherValue);
    }
    QCOMPARE(k.get(settings), k.otherValue);
}

// Only the prefix and the trailing "/zav-videocamera/" are fixed.
void TestSettings::savePathDefault()
{
    const QString path = Settings::instance()->savePath();
    QVERIFY2(path.endsWith(QLatin1String("/zav-videocamera/")), qPrintable(path));
    QVERIFY2(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)),
        qPrintable(path));
    // The folder is the caller's business.
    QVERIFY(!QFileInfo::exists(path) || QFileInfo(path).isDir());
}

// Each row names the key, the stored value, the value the getter must return and the expected
// warning text after the file name.
void TestSettings::storedValueIsChecked_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored"); // invalid QVariant: key absent
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QString>("problem"); // empty: no warning

    // Values come as text from a settings file ("12", "true"), so most rows store text.
    auto row = [](const char* key, const char* what, const QVariant& stored,
                   const QVariant& expected, const QString& problem = QString()) {
        QTest::addRow("%s: %s", key, what)
            << QString::fromLatin1(key) << stored << expected << problem;
    };
    // An absent key gives its default and no warning.
    for (const Key& k : allKeys()) {
        QTest::addRow("%s: missing", qPrintable(k.name))
            << k.name << QVariant() << k.defaultValue << QString();
    }

    // Each boolean key with its default. For zoom_original (default true), "maybe" gives true with
    // "using true.", and "false" gives false without a warning.
    const QList<QPair<const char*, bool>> flags = { { "tray", false }, { "start_minimized", false },
        { "flip", false }, { "timestamp", false }, { "record_sound", false },
        { "zoom_original", true }, { "motion_detection", false }, { "disable_display", false },
        { "save_on_motion", false }, { "show_global_marker", true },
        { "show_component_markers", true }, { "image_capture_mode", true } };
    for (const auto& [name, fallback] : flags) {
        const QString other = fallback ? QStringLiteral("false") : QStringLiteral("true");
        row(name, "wrong type", QStringLiteral("maybe"), fallback,
            QStringLiteral("\"maybe\" is not true or false; using %1.")
                .arg(fallback ? "true" : "false"));
        row(name, "valid", other, !fallback);
    }
    // "1" and "TRUE" are accepted as true and "0" as false, but "2" is refused even though it is a
    // number.
    row("tray", "valid as 1", QStringLiteral("1"), true);
    row("tray", "valid in capitals", QStringLiteral("TRUE"), true);
    row("zoom_original", "valid as 0", QStringLiteral("0"), false);
    row("tray", "wrong type, a number other than 0 and 1", QStringLiteral("2"), false,
        QStringLiteral("\"2\" is not true or false; using false."));

    const QString defaultSavePath = keyNamed(QStringLiteral("save_path")).defaultValue.toString();
    // An unquoted comma in an INI value reads back as a list. A list is refused for a text key,
    // and the warning suggests double quotes.
    row("save_path", "wrong type, a list", QStringList { "/srv/a", "b" }, defaultSavePath,
        QStringLiteral("(\"/srv/a\", \"b\") is a list of values, not one text (put it in double "
                       "quotes); using \"%1\".")
            .arg(defaultSavePath));
    row("save_path", "valid", QStringLiteral("/srv/camera/"), QStringLiteral("/srv/camera/"));
    // Leading and trailing spaces in a text value are kept as stored.
    row("save_path", "valid with spaces kept", QStringLiteral(" /srv/my camera/ "),
        QStringLiteral(" /srv/my camera/ "));

    // device_number accepts 0 to 99 and falls back to 0. The "stored as a number" row shows an int
    // works as well as text.
    row("device_number", "wrong type", QStringLiteral("abc"), 0,
        QStringLiteral("\"abc\" is not a whole number; using 0."));
    row("device_number", "below the range", QStringLiteral("-1"), 0,
        QStringLiteral("-1 is not between 0 and 99; using 0."));
    row("device_number", "above the range", QStringLiteral("100"), 0,
        QStringLiteral("100 is not between 0 and 99; using 0."));
    row("device_number", "valid, highest", QStringLiteral("99"), 99);
    row("device_number", "valid, stored as a number", 4, 4);

    // limit_fps accepts 15 to 30 and falls back to 25.
    row("limit_fps", "wrong type", QStringLiteral("fast"), 25,
        QStringLiteral("\"fast\" is not a whole number; using 25."));
    row("limit_fps", "below the range", QStringLiteral("14"), 25,
        QStringLiteral("14 is not between 15 and 30; using 25."));
    row("limit_fps", "above the range", QStringLiteral("60"), 25,
        QStringLiteral("60 is not between 15 and 30; using 25."));
    row("limit_fps", "valid, lowest", QStringLiteral("15"), 15);
    row("limit_fps", "valid, highest", QStringLiteral("30"), 30);

    // A refused recorded size falls back to the camera default, -1x-1. Its warning says "using the
    // camera default." instead of naming a size.
    const QString cameraDefault = QStringLiteral("using the camera default.");
    row("recorded_video_size", "wrong type", QStringLiteral("big"), QSize(-1, -1),
        QStringLiteral("\"big\" is not a size; ") + cameraDefault);
    // A plain number is not a size, even 640.
    row("recorded_video_size", "wrong type, a number", 640, QSize(-1, -1),
        QStringLiteral("\"640\" is not a size; ") + cameraDefault);
    // Sizes must lie between 1x1 and 7680x4320, with -1x-1 as the only other valid value. A size
    // with just one side negative, such as -1x720, is refused.
    row("recorded_video_size", "0x0", QSize(0, 0), QSize(-1, -1),
        QStringLiteral("0x0 is not between 1x1 and 7680x4320; ") + cameraDefault);
    row("recorded_video_size", "negative width only", QSize(-1, 720), QSize(-1, -1),
        QStringLiteral("-1x720 is not between 1x1 and 7680x4320; ") + cameraDefault);
    row("recorded_video_size", "wider than 8K", QSize(7681, 4320), QSize(-1, -1),
        QStringLiteral("7681x4320 is not between 1x1 and 7680x4320; ") + cameraDefault);
    row("recorded_video_size", "taller than 8K", QSize(7680, 4321), QSize(-1, -1),
        QStringLiteral("7680x4321 is not between 1x1 and 7680x4320; ") + cameraDefault);
    row("recorded_video_size", "valid, 8K", QSize(7680, 4320), QSize(7680, 4320));
    row("recorded_video_size", "valid, 1x1", QSize(1, 1), QSize(1, 1));
    row("recorded_video_size", "valid, camera default", QSize(-1, -1), QSize(-1, -1));

    // video_format must match "avi" or "mp4" exactly; "MP4" in capitals is refused.
    row("video_format", "not a format", QStringLiteral("mkv"), QStringLiteral("avi"),
        QStringLiteral("\"mkv\" is not one of \"avi\", \"mp4\"; using \"avi\"."));
    row("video_format", "in capitals", QStringLiteral("MP4"), QStringLiteral("avi"),
        QStringLiteral("\"MP4\" is not one of \"avi\", \"mp4\"; using \"avi\"."));
    row("video_format", "valid, mp4", QStringLiteral("mp4"), QStringLiteral("mp4"));

    // detection_threshold accepts 1 to 254 and falls back to 30. Fractions and trailing text are
    // not whole numbers.
    row("detection_threshold", "wrong type", QStringLiteral("abc"), 30,
        QStringLiteral("\"abc\" is not a whole number; using 30."));
    row("detection_threshold", "wrong type, a fraction", QStringLiteral("12.5"), 30,
        QStringLiteral("\"12.5\" is not a whole number; using 30."));
    row("detection_threshold", "wrong type, trailing text", QStringLiteral("12px"), 30,
        QStringLiteral("\"12px\" is not a whole number; using 30."));
    row("detection_threshold", "below the range", QStringLiteral("0"), 30,
        QStringLiteral("0 is not between 1 and 254; using 30."));
    row("detection_threshold", "above the range", QStringLiteral("255"), 30,
        QStringLiteral("255 is not between 1 and 254; using 30."));
    // Reported as out of range, not as "not a whole number", so a value past 32 bits still parses
    // as a number.
    row("detection_threshold", "far beyond a 32-bit number", QStringLiteral("99999999999"), 30,
        QStringLiteral("99999999999 is not between 1 and 254; using 30."));
    row("detection_threshold", "valid, lowest", QStringLiteral("1"), 1);
    row("detection_threshold", "valid, highest", QStringLiteral("254"), 254);

    // capture_image_delay accepts 1 to 10, so a zero interval is refused. Empty text counts as not
    // a whole number.
    row("capture_image_delay", "wrong type", QStringLiteral("abc"), 1,
        QStringLiteral("\"abc\" is not a whole number; using 1."));
    row("capture_image_delay", "wrong type, empty", QString(), 1,
        QStringLiteral("\"\" is not a whole number; using 1."));
    row("capture_image_delay", "zero interval", QStringLiteral("0"), 1,
        QStringLiteral("0 is not between 1 and 10; using 1."));
    row("capture_image_delay", "above the range", QStringLiteral("11"), 1,
        QStringLiteral("11 is not between 1 and 10; using 1."));
    row("capture_image_delay", "valid, highest", QStringLiteral("10"), 10);

    // min_motion_area_percent is a real number between 0.1 and 100 with default 5. "nan" counts as
    // not a number, and the default prints as "5", not "5.0".
    row("min_motion_area_percent", "wrong type", QStringLiteral("lots"), 5.0,
        QStringLiteral("\"lots\" is not a number; using 5."));
    row("min_motion_area_percent", "wrong type, not finite", QStringLiteral("nan"), 5.0,
        QStringLiteral("\"nan\" is not a number; using 5."));
    row("min_motion_area_percent", "below the range", QStringLiteral("0.05"), 5.0,
        QStringLiteral("0.05 is not between 0.1 and 100; using 5."));
    row("min_motion_area_percent", "above the range", QStringLiteral("100.5"), 5.0,
        QStringLiteral("100.5 is not between 0.1 and 100; using 5."));
    row("min_motion_area_percent", "valid, lowest", QStringLiteral("0.1"), 0.1);
    row("min_motion_area_percent", "valid, whole", QStringLiteral("100"), 100.0);
    row("min_motion_area_percent", "valid, stored as a number", 2.5, 2.5);

    // min_motion_frames accepts 1 to 50 and falls back to 1.
    row("min_motion_frames", "below the range", QStringLiteral("0"), 1,
        QStringLiteral("0 is not between 1 and 50; using 1."));
    row("min_motion_frames", "above the range", QStringLiteral("51"), 1,
        QStringLiteral("51 is not between 1 and 50; using 1."));
    row("min_motion_frames", "valid, highest", QStringLiteral("50"), 50);

    // pre_motion_seconds accepts 0 to 10 and falls back to 0.
    row("pre_motion_seconds", "wrong type", QStringLiteral("two"), 0,
        QStringLiteral("\"two\" is not a whole number; using 0."));
    row("pre_motion_seconds", "below the range", QStringLiteral("-1"), 0,
        QStringLiteral("-1 is not between 0 and 10; using 0."));
    row("pre_motion_seconds", "above the range", QStringLiteral("11"), 0,
        QStringLiteral("11 is not between 0 and 10; using 0."));
    row("pre_motion_seconds", "valid, highest", QStringLiteral("10"), 10);

    // Text keys refuse any other type. A size is shown as "2x2" in the warning, and the fallback
    // is the empty text.
    row("motion_mask", "wrong type, a list", QStringList { "a", "b" }, QString(),
        QStringLiteral("(\"a\", \"b\") is a list of values, not one text (put it in double "
                       "quotes); using \"\"."));
    row("motion_mask", "wrong type, a size", QSize(2, 2), QString(),
        QStringLiteral("2x2 is not text; using \"\"."));
    row("motion_mask", "valid", QStringLiteral("/srv/mask.png"), QStringLiteral("/srv/mask.png"));

    // Quotes and commas inside a valid command text are kept as they are.
    row("on_event_command", "wrong type, a list", QStringList { "notify-send a", "b" }, QString(),
        QStringLiteral("(\"notify-send a\", \"b\") is a list of values, not one text (put it "
                       "in double quotes); using \"\"."));
    row("on_event_command", "valid", QStringLiteral("notify-send \"Motion, door\""),
        QStringLiteral("notify-send \"Motion, door\""));

    // on_event_timeout accepts 1 to 86400 (a day) and falls back to 60.
    row("on_event_timeout", "below the range", QStringLiteral("0"), 60,
        QStringLiteral("0 is not between 1 and 86400; using 60."));
    row("on_event_timeout", "valid, a day", QStringLiteral("86400"), 86400);

    // max_folder_mb accepts 0 to 10000000, where 0 is valid. "1e3" is not a whole number.
    row("max_folder_mb", "wrong type", QStringLiteral("1e3"), 0,
        QStringLiteral("\"1e3\" is not a whole number; using 0."));
    row("max_folder_mb", "below the range", QStringLiteral("-1"), 0,
        QStringLiteral("-1 is not between 0 and 10000000; using 0."));
    row("max_folder_mb", "above the range", QStringLiteral("10000001"), 0,
        QStringLiteral("10000001 is not between 0 and 10000000; using 0."));
    row("max_folder_mb", "valid, no limit", QStringLiteral("0"), 0);
    row("max_folder_mb", "valid, highest", QStringLiteral("10000000"), 10000000);

    // Window and dialog sizes are only checked for type, so any size such as 5000x20 is kept.
    row("mainwindow_size", "wrong type", QStringLiteral("wide"), QSize(340, 390),
        QStringLiteral("\"wide\" is not a size; using 340x390."));
    row("mainwindow_size", "valid, any size", QSize(5000, 20), QSize(5000, 20));
    // Window state must be binary data. Text is refused and falls back to empty data.
    row("mainwindow_state", "wrong type, text", QStringLiteral("maximized"), QByteArray(),
        QStringLiteral("\"maximized\" is not binary data; using empty data."));
    row("mainwindow_state", "valid", QByteArray("\x01\x02", 2), QByteArray("\x01\x02", 2));
    // A list is not a size, even when its items are numbers.
    row("ProgramSettingsdialog_size", "wrong type, a list", QStringList { "355", "350" },
        QSize(355, 350), QStringLiteral("(\"355\", \"350\") is not a size; using 355x350."));
}

// Stores the row's value, reads the key twice while catching warnings, then checks that the store
// still holds exactly what was written.
void TestSettings::storedValueIsChecked()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    QFETCH(QString, problem);

    // An invalid QVariant in the row leaves the key absent.
    if (stored.isValid())
        QSettings().setValue(key, stored);
    const Key k = keyNamed(key);
    Settings* settings = Settings::instance();

    WarningCatcher catcher;
    QCOMPARE(k.get(settings), expected);
    // Read again: the warning is not repeated.
    QCOMPARE(k.get(settings), expected);
    const QStringList expectedWarnings
        = problem.isEmpty() ? QStringList() : QStringList { warningFor(key, problem) };
    QCOMPARE(catcher.warnings, expectedWarnings);

    // Reading never repairs the store.
    QSettings store;
    // Reading neither writes a default for an absent key nor removes or replaces a bad value.
    QCOMPARE(store.contains(key), stored.isValid());
    if (stored.isValid())
        QCOMPARE(store.value(key), stored);
}

// Traced here: "abc" warns; the second read and "300" stay silent; limit_fps "0" warns once for
// its own key; "40" reads back without re-arming; "0" then stays silent. That gives two warnings.
// forgetReportedProblems re-arms the key, so "0" then warns once with the range text.
void TestSettings::warningIsGivenOncePerKey()
{
    Settings* settings = Settings::instance();
    const QString threshold = QStringLiteral("detection_threshold");
    QSettings store;
    store.setValue(threshold, QStringLiteral("abc"));
    store.setValue(QStringLiteral("limit_fps"), QStringLiteral("0"));

    WarningCatcher catcher;
    QCOMPARE(settings->detectionThreshold(), 30);
    QCOMPARE(settings->detectionThreshold(), 30);
    // Another bad value for the same key is not reported either.
    store.setValue(threshold, QStringLiteral("300"));
    QCOMPARE(settings->detectionThreshold(), 30);
    // Another key has its own warning.
    QCOMPARE(settings->limitFps(), 25);
    // A good value in between does not re-arm the warning.
    store.setValue(threshold, QStringLiteral("40"));
    QCOMPARE(settings->detectionThreshold(), 40);
    store.setValue(threshold, QStringLiteral("0"));
    QCOMPARE(settings->detectionThreshold(), 30);
    QCOMPARE(catcher.warnings,
        QStringList(
            { warningFor(threshold, QStringLiteral("\"abc\" is not a whole number; using 30.")),
                warningFor(QStringLiteral("limit_fps"),
                    QStringLiteral("0 is not between 15 and 30; using 25.")) }));

    catcher.warnings.clear();
    settings->forgetReportedProblems();
    QCOMPARE(settings->detectionThreshold(), 30);
    QCOMPARE(settings->detectionThreshold(), 30);
    QCOMPARE(catcher.warnings,
        QStringList {
            warningFor(threshold, QStringLiteral("0 is not between 1 and 254; using 30.")) });
}

// Replaces the store file with hand-written INI text. The expected results treat "limit_fps = 20 "
// as 20 once its surrounding spaces are dropped, and read "@Size(640 480)" as a QSize.
void TestSettings::handEditedFileIsChecked()
{
    Settings* settings = Settings::instance();
    // Synced before the file is overwritten and again after, so the reads below see the
    // hand-written content.
    settings->sync();
    const QString fileName = QSettings().fileName();
    {
        QFile file(fileName);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\n"
                   "capture_image_delay=abc\n"
                   "detection_threshold=254\n"
                   "tray=true\n"
                   "save_path=/srv/a, b\n"
                   "limit_fps = 20 \n"
                   "recorded_video_size=@Size(640 480)\n");
    }
    settings->sync();

    WarningCatcher catcher;
    QCOMPARE(settings->captureImageDelay(), 1);
    QCOMPARE(settings->detectionThreshold(), 254);
    QCOMPARE(settings->tray(), true);
    QCOMPARE(settings->limitFps(), 20);
    QCOMPARE(settings->storedRecordedVideoSize(), QSize(640, 480));
    QCOMPARE(settings->savePath(), keyNamed(QStringLiteral("save_path")).defaultValue.toString());
    // Only capture_image_delay "abc" and the unquoted list in save_path are refused, reported in
    // the order the getters ran.
    QCOMPARE(catcher.warnings.size(), 2);
    QCOMPARE(catcher.warnings.at(0),
        QStringLiteral("Setting \"capture_image_delay\" in %1: \"abc\" is not a whole number; "
                       "using 1.")
            .arg(fileName));
    QVERIFY2(catcher.warnings.at(1).startsWith(
                 QStringLiteral("Setting \"save_path\" in %1: (\"/srv/a\", \"b\")").arg(fileName)),
        qPrintable(catcher.warnings.at(1)));
}

// Setters write even values their getters refuse. The check happens only on reading: each of the
// five falls back to its default, with one warning each.
void TestSettings::settersStoreValuesUnchecked()
{
    Settings* settings = Settings::instance();
    settings->setLimitFps(-5);
    settings->setDetectionThreshold(100000);
    settings->setDeviceNumber(-1);
    settings->setCaptureImageDelay(0);
    settings->setRecordedVideoSize(QSize(0, 0));

    QSettings store;
    QCOMPARE(store.value(QStringLiteral("limit_fps")), QVariant(-5));
    QCOMPARE(store.value(QStringLiteral("detection_threshold")), QVariant(100000));
    QCOMPARE(store.value(QStringLiteral("device_number")), QVariant(-1));
    QCOMPARE(store.value(QStringLiteral("capture_image_delay")), QVariant(0));
    QCOMPARE(store.value(QStringLiteral("recorded_video_size")), QVariant(QSize(0, 0)));

    WarningCatcher catcher;
    QCOMPARE(settings->limitFps(), 25);
    QCOMPARE(settings->detectionThreshold(), 30);
    QCOMPARE(settings->deviceNumber(), 0);
    QCOMPARE(settings->captureImageDelay(), 1);
    QCOMPARE(settings->storedRecordedVideoSize(), QSize(-1, -1));
    QCOMPARE(catcher.warnings.size(), 5);
}

// The range check accepts text as well as numbers: "254" is in range and "255" is not. An invalid
// QVariant is never in range.
void TestSettings::settingInRangeForCommandLineValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("inRange");

    QTest::newRow("threshold 254 as text") << "detection_threshold" << QVariant("254") << true;
    QTest::newRow("threshold 255 as text") << "detection_threshold" << QVariant("255") << false;
    QTest::newRow("threshold 1 as a number") << "detection_threshold" << QVariant(1) << true;
    QTest::newRow("threshold 0 as a number") << "detection_threshold" << QVariant(0) << false;
    QTest::newRow("threshold not a number") << "detection_threshold" << QVariant("x") << false;
    QTest::newRow("fps 15") << "limit_fps" << QVariant(15) << true;
    QTest::newRow("fps 14") << "limit_fps" << QVariant(14) << false;
    QTest::newRow("camera default size")
        << "recorded_video_size" << QVariant(QSize(-1, -1)) << true;
    QTest::newRow("size 0x0") << "recorded_video_size" << QVariant(QSize(0, 0)) << false;
    QTest::newRow("no value at all") << "tray" << QVariant() << false;
}

// Looks the key up by name and checks both overloads, by table entry and by id, give the same
// answer. An unknown name gives a null entry.
void TestSettings::settingInRangeForCommandLineValues()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, inRange);

    const SettingKey* entry = findSettingKey(key);
    QVERIFY(entry);
    QCOMPARE(entry->name, key);
    QCOMPARE(settingInRange(*entry, value), inRange);
    QCOMPARE(settingInRange(entry->id, value), inRange);
    QVERIFY(!findSettingKey(QStringLiteral("no_such_key")));
}

// opened lists every device path the call must open, in order.
void TestSettings::recordedVideoSize_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid QVariant: key absent
    QTest::addColumn<QVariant>("deviceNumber"); // invalid QVariant: key absent
    QTest::addColumn<QString>("cameraNode"); // empty: no camera
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QStringList>("opened");

    const QString video0 = QStringLiteral("/dev/video0");
    // A valid stored size is returned without opening any device, even one the camera does not
    // offer, such as 4000x3000.
    QTest::newRow("stored 1280x720, device not asked")
        << QVariant(QSize(1280, 720)) << QVariant() << video0 << QSize(1280, 720) << QStringList();
    QTest::newRow("stored size the device does not offer")
        << QVariant(QSize(4000, 3000)) << QVariant() << video0 << QSize(4000, 3000)
        << QStringList();
    // An absent, refused or -1x-1 size asks the camera at /dev/video<device_number> for its
    // default. smallCamera gives 640x480.
    QTest::newRow("stored 0x0 is refused: default size of device 0") << QVariant(
        QSize(0, 0)) << QVariant() << video0 << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("no stored size, default size of device 0")
        << QVariant() << QVariant() << video0 << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("stored camera default, default size of device 0") << QVariant(
        QSize(-1, -1)) << QVariant() << video0 << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("negative width only") << QVariant(QSize(-1, 720)) << QVariant() << video0
                                         << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("negative height only") << QVariant(QSize(1280, -1)) << QVariant() << video0
                                          << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("not a size") << QVariant(QStringLiteral("big")) << QVariant() << video0
                                << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("device number picks the node")
        << QVariant() << QVariant(3) << QStringLiteral("/dev/video3") << QSize(640, 480)
        << QStringList { QStringLiteral("/dev/video3") };
    // device_number 2 opens /dev/video2, which does not exist. The result is -1x-1; /dev/video0 is
    // not tried instead.
    QTest::newRow("stored device has no node")
        << QVariant() << QVariant(2) << video0 << QSize(-1, -1) << QStringList { "/dev/video2" };
    // A refused device_number falls back to 0, so /dev/video0 is opened.
    QTest::newRow("device number -1 is refused: device 0")
        << QVariant() << QVariant(-1) << video0 << QSize(640, 480) << QStringList { video0 };
    // With no node at all, /dev/video0 is still tried and the result is -1x-1.
    QTest::newRow("no camera at all")
        << QVariant() << QVariant() << QString() << QSize(-1, -1) << QStringList { video0 };
}

void TestSettings::recordedVideoSize()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, deviceNumber);
    QFETCH(QString, cameraNode);
    QFETCH(QSize, expected);
    QFETCH(QStringList, opened);

    // An empty cameraNode means no node is added.
    if (!cameraNode.isEmpty())
        devices->addNode(cameraNode, smallCamera());
    {
        // The store is closed at the end of this scope, before Settings reads.
        QSettings store;
        if (stored.isValid())
            store.setValue(QStringLiteral("recorded_video_size"), stored);
        if (deviceNumber.isValid())
            store.setValue(QStringLiteral("device_number"), deviceNumber);
    }

    Settings* settings = Settings::instance();
    // Refused values warn; which warnings is storedValueIsChecked's business.
    WarningCatcher catcher;
    QCOMPARE(settings->recordedVideoSize(), expected);
    QCOMPARE(devices->openCalls, opened);
    // Every descriptor opened while asking the device is closed again.
    QCOMPARE(devices->openDescriptors(), 0);

    // Nothing is written back: the stored value stays as it was.
    QSettings store;
    QCOMPARE(store.contains(QStringLiteral("recorded_video_size")), stored.isValid());
    if (stored.isValid())
        QCOMPARE(store.value(QStringLiteral("recorded_video_size")), stored);

    // Each call asks the device again rather than remembering the answer.
    QCOMPARE(settings->recordedVideoSize(), expected);
    // Each call opens again, so the count doubles: one open per call gives 2, and a stored valid
    // size gives 0.
    QCOMPARE(devices->openCalls.size(), 2 * opened.size());
}

// These rows fit picking the largest size whose fastest rate reaches limit_fps. At 25, 640x480
// (25) wins over 1280x720 (12). At 30, 640x480 (25) falls short, so 640x360 (40). At 15, 1280x720
// (12) still falls short.
void TestSettings::cameraDefaultReachesTheFrameRate_data()
{
    QTest::addColumn<int>("limitFps");
    QTest::addColumn<QSize>("expected");
    // The virtual camera's sizes: large ones come at a few frames a second.
    QTest::newRow("25 fps: not the 2 fps 3840x2160") << 25 << QSize(640, 480);
    QTest::newRow("30 fps") << 30 << QSize(640, 360);
    QTest::newRow("15 fps") << 15 << QSize(640, 480);
}

void TestSettings::cameraDefaultReachesTheFrameRate()
{
    QFETCH(int, limitFps);
    QFETCH(QSize, expected);
    FakeVideoDeviceSystem::Format yuyv;
    yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
    yuyv.sizes = { FakeVideoDeviceSystem::discrete(320, 180, { 60, 30 }),
        FakeVideoDeviceSystem::discrete(640, 360, { 40, 25 }),
        FakeVideoDeviceSystem::discrete(640, 480, { 25, 15 }),
        FakeVideoDeviceSystem::discrete(1280, 720, { 12 }),
        FakeVideoDeviceSystem::discrete(3840, 2160, { 2, 1 }) };
    FakeVideoDeviceSystem::Node node;
    node.formats = { yuyv };
    devices->addNode(QStringLiteral("/dev/video0"), node);
    Settings* settings = Settings::instance();
    settings->setLimitFps(limitFps);
    QCOMPARE(settings->recordedVideoSize(), expected);
}

// Values are kept per card and bus together. Storing brightness twice keeps the later 150. The
// same model on another bus has its own -3.
void TestSettings::cameraControlsAreKeptPerCamera()
{
    Settings* settings = Settings::instance();
    const CameraIdentity c920 { QStringLiteral("HD Pro Webcam C920"),
        QStringLiteral("usb-0000:00:14.0-2") };
    const CameraIdentity sameModelElsewhere { c920.card, QStringLiteral("usb-0000:00:14.0-3") };
    settings->setCameraControlValue(c920, QStringLiteral("brightness"), 140);
    settings->setCameraControlValue(c920, QStringLiteral("white_balance_automatic"), 0);
    settings->setCameraControlValue(c920, QStringLiteral("brightness"), 150);
    settings->setCameraControlValue(sameModelElsewhere, QStringLiteral("brightness"), -3);
    settings->sync();

    // Sorted by key, so the check does not depend on the order values come back in.
    auto sorted = [](QList<ControlValue> values) {
        std::sort(values.begin(), values.end(),
            [](const ControlValue& a, const ControlValue& b) { return a.key < b.key; });
        return values;
    };
    // Read by another store, as at the next start.
    QCOMPARE(sorted(settings->cameraControlValues(c920)),
        (QList<ControlValue> { { QStringLiteral("brightness"), 150 },
            { QStringLiteral("white_balance_automatic"), 0 } }));
    QCOMPARE(settings->cameraControlValues(sameModelElsewhere),
        (QList<ControlValue> { { QStringLiteral("brightness"), -3 } }));
    // A different card on the same bus is another camera with nothing stored.
    QVERIFY(settings->cameraControlValues({ QStringLiteral("Other"), c920.busInfo }).isEmpty());
    // One readable group per camera, beside the table's keys.
    QSettings store;
    // The group name is "camera_", then the card and bus info in lower case with punctuation and
    // spaces as "_", joined by "__". For example, "HD Pro Webcam C920" and "usb-0000:00:14.0-2"
    // give camera_hd_pro_webcam_c920__usb_0000_00_14_0_2.
    QCOMPARE(store.value(QStringLiteral("camera_hd_pro_webcam_c920__usb_0000_00_14_0_2/brightness"))
                 .toLongLong(),
        150);
    QCOMPARE(store.value(QStringLiteral("camera_hd_pro_webcam_c920__usb_0000_00_14_0_2/card")),
        QVariant(c920.card));

    // Forgetting removes only this camera's values; the other bus keeps its one.
    settings->forgetCameraControlValues(c920);
    QVERIFY(settings->cameraControlValues(c920).isEmpty());
    QCOMPARE(settings->cameraControlValues(sameModelElsewhere).size(), 1);
}

// The group name for "vivid" and "platform:vivid-000" is camera_vivid__platform_vivid_000. A text
// value is dropped with one warning over two reads. The group's card entry is neither returned nor
// reported.
void TestSettings::cameraControlValueThatIsNotANumber()
{
    Settings* settings = Settings::instance();
    const CameraIdentity camera { QStringLiteral("vivid"), QStringLiteral("platform:vivid-000") };
    settings->setCameraControlValue(camera, QStringLiteral("contrast"), 90);
    settings->sync();
    {
        QSettings store;
        store.setValue(QStringLiteral("camera_vivid__platform_vivid_000/brightness"),
            QStringLiteral("bright"));
    }
    WarningCatcher catcher;
    QCOMPARE(settings->cameraControlValues(camera),
        (QList<ControlValue> { { QStringLiteral("contrast"), 90 } }));
    settings->cameraControlValues(camera);
    QCOMPARE(catcher.warnings,
        QStringList { warningFor(QStringLiteral("camera_vivid__platform_vivid_000/brightness"),
            QStringLiteral("\"bright\" is not a whole number; using the camera's own value.")) });
}

void TestSettings::cameraGroupOfANearNamesake()
{
    // Names that differ only in punctuation share a group name; each camera
    // sees only its own values, and the last to store takes the group over.
    Settings* settings = Settings::instance();
    // Both identities turn into the same group name, camera_cam_a__usb_1.
    const CameraIdentity first { QStringLiteral("Cam A"), QStringLiteral("usb-1") };
    const CameraIdentity second { QStringLiteral("Cam-A"), QStringLiteral("usb 1") };
    settings->setCameraControlValue(first, QStringLiteral("zoom"), 2);
    QVERIFY(settings->cameraControlValues(second).isEmpty());
    settings->setCameraControlValue(second, QStringLiteral("focus"), 5);
    QCOMPARE(settings->cameraControlValues(second),
        (QList<ControlValue> { { QStringLiteral("focus"), 5 } }));
    QVERIFY(settings->cameraControlValues(first).isEmpty());
}

// Autostart is only passed to the desktop integration and read back from it. Each set call is
// recorded, repeats included, and nothing goes into the store.
void TestSettings::autostartGoesToDesktopIntegration()
{
    Settings* settings = Settings::instance();
    QCOMPARE(settings->isAutostartEnabled(), false);

    settings->setAutostartEnabled(true);
    QCOMPARE(desktop->requests, QList<bool> { true });
    QCOMPARE(settings->isAutostartEnabled(), true);
    settings->sync();
    // Autostart left no key in the store.
    QCOMPARE(QSettings().allKeys(), QStringList());

    QSettings store;
    store.clear();
    store.sync();
    // Clearing the store does not change the answer, which comes from the desktop integration.
    QCOMPARE(settings->isAutostartEnabled(), true);

    desktop->enabled = false; // switched off elsewhere, e.g. in the desktop's own settings
    QCOMPARE(settings->isAutostartEnabled(), false);

    settings->setAutostartEnabled(true);
    settings->setAutostartEnabled(false);
    QCOMPARE(desktop->requests, (QList<bool> { true, true, false }));
    QCOMPARE(settings->isAutostartEnabled(), false);
}

// Passing nullptr puts back the real device system and ZavDesktopIntegration's instance. The
// Settings singleton stays the same object.
void TestSettings::seamsRestoreTheRealOnes()
{
    Settings* settings = Settings::instance();
    QCOMPARE(&settings->deviceSystem(), static_cast<const VideoDeviceSystem*>(devices));
    QCOMPARE(&settings->desktopIntegration(), static_cast<DesktopIntegration*>(desktop));

    settings->setDeviceSystem(nullptr);
    settings->setDesktopIntegration(nullptr);
    QCOMPARE(&settings->deviceSystem(), &VideoDeviceSystem::real());
    QCOMPARE(&settings->desktopIntegration(),
        static_cast<DesktopIntegration*>(&ZavDesktopIntegration::instance()));
    QCOMPARE(Settings::instance(), settings);
}

// Runs under QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
