#include "fakedesktop.h"
#include "fakevideodevicesystem.h"
#include "settings.h"

#include <QtTest>

#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <functional>

namespace {

/** One key of the store: how the program reads and writes it through Settings. */
struct Key
{
    QString name;
    QVariant defaultValue;
    QVariant otherValue;
    std::function<QVariant(Settings*)> get;
    std::function<void(Settings*, const QVariant&)> set;
};

template <typename T>
Key key(const char* name, const T& defaultValue, const T& otherValue, T (Settings::*getter)(),
    void (Settings::*setter)(T))
{
    return Key { QString::fromLatin1(name), QVariant::fromValue(defaultValue),
        QVariant::fromValue(otherValue),
        [getter](Settings* s) { return QVariant::fromValue((s->*getter)()); },
        [setter](Settings* s, const QVariant& v) { (s->*setter)(v.value<T>()); } };
}

template <typename T>
Key key(const char* name, const T& defaultValue, const T& otherValue, T (Settings::*getter)(),
    void (Settings::*setter)(const T&))
{
    return Key { QString::fromLatin1(name), QVariant::fromValue(defaultValue),
        QVariant::fromValue(otherValue),
        [getter](Settings* s) { return QVariant::fromValue((s->*getter)()); },
        [setter](Settings* s, const QVariant& v) { (s->*setter)(v.value<T>()); } };
}

QList<Key> allKeys()
{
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
        key("limit_fps", 25, 7, &Settings::limitFps, &Settings::setLimitFps),
        key("recorded_video_size", QSize(-1, -1), QSize(1280, 720),
            &Settings::storedRecordedVideoSize, &Settings::setRecordedVideoSize),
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
        key("capture_image_delay", 1, 12, &Settings::captureImageDelay,
            &Settings::setCaptureImageDelay),
    };
}

/** A camera at /dev/video<number> offering 320x240 and 640x480. */
FakeVideoDeviceSystem::Node smallCamera()
{
    FakeVideoDeviceSystem::Format yuyv;
    yuyv.pixelFormat = V4L2_PIX_FMT_YUYV;
    yuyv.sizes = { FakeVideoDeviceSystem::discrete(320, 240, { 30 }),
        FakeVideoDeviceSystem::discrete(640, 480, { 30, 15 }) };
    FakeVideoDeviceSystem::Node node;
    node.formats = { yuyv };
    return node;
}

} // namespace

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
    void getterSeesOtherWriters_data();
    void getterSeesOtherWriters();
    void savePathDefault();
    void noRangeCheck();

    void recordedVideoSize_data();
    void recordedVideoSize();

    void autostartGoesToDesktopIntegration();
    void seamsRestoreTheRealOnes();

private:
    QTemporaryDir storeDir;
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
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, storeDir.path());
    QVERIFY(QSettings().fileName().startsWith(storeDir.path()));
}

void TestSettings::init()
{
    QSettings store;
    store.clear();
    store.sync();
    devices = new FakeVideoDeviceSystem;
    desktop = new FakeDesktopIntegration;
    Settings::instance()->setDeviceSystem(devices);
    Settings::instance()->setDesktopIntegration(desktop);
}

void TestSettings::cleanup()
{
    Settings::instance()->setDeviceSystem(nullptr);
    Settings::instance()->setDesktopIntegration(nullptr);
    delete devices;
    devices = nullptr;
    delete desktop;
    desktop = nullptr;
}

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

void TestSettings::getterSeesOtherWriters_data()
{
    emptyStoreGivesDefaults_data();
}

void TestSettings::getterSeesOtherWriters()
{
    QFETCH(int, index);
    const Key k = allKeys().at(index);
    Settings* settings = Settings::instance();
    QCOMPARE(k.get(settings), k.defaultValue);
    {
        QSettings other;
        other.setValue(k.name, k.otherValue);
    }
    QCOMPARE(k.get(settings), k.otherValue);
}

void TestSettings::savePathDefault()
{
    const QString path = Settings::instance()->savePath();
    QVERIFY2(path.endsWith(QLatin1String("/zav-videocamera/")), qPrintable(path));
    QVERIFY2(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)),
        qPrintable(path));
    // The folder is the caller's business.
    QVERIFY(!QFileInfo::exists(path) || QFileInfo(path).isDir());
}

void TestSettings::noRangeCheck()
{
    Settings* settings = Settings::instance();
    settings->setLimitFps(-5);
    settings->setDetectionThreshold(100000);
    settings->setDeviceNumber(-1);
    settings->setCaptureImageDelay(0);
    QCOMPARE(settings->limitFps(), -5);
    QCOMPARE(settings->detectionThreshold(), 100000);
    QCOMPARE(settings->deviceNumber(), -1);
    QCOMPARE(settings->captureImageDelay(), 0);
}

void TestSettings::recordedVideoSize_data()
{
    QTest::addColumn<QVariant>("stored"); // invalid QVariant: key absent
    QTest::addColumn<QVariant>("deviceNumber"); // invalid QVariant: key absent
    QTest::addColumn<QString>("cameraNode"); // empty: no camera
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QStringList>("opened");

    const QString video0 = QStringLiteral("/dev/video0");
    QTest::newRow("stored 1280x720, device not asked")
        << QVariant(QSize(1280, 720)) << QVariant() << video0 << QSize(1280, 720) << QStringList();
    QTest::newRow("stored size the device does not offer")
        << QVariant(QSize(4000, 3000)) << QVariant() << video0 << QSize(4000, 3000)
        << QStringList();
    QTest::newRow("stored 0x0 is returned as it is")
        << QVariant(QSize(0, 0)) << QVariant() << video0 << QSize(0, 0) << QStringList();
    QTest::newRow("no stored size, largest of device 0")
        << QVariant() << QVariant() << video0 << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("stored camera default, largest of device 0")
        << QVariant(QSize(-1, -1)) << QVariant() << video0 << QSize(640, 480)
        << QStringList { video0 };
    QTest::newRow("negative width only") << QVariant(QSize(-1, 720)) << QVariant() << video0
                                         << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("negative height only") << QVariant(QSize(1280, -1)) << QVariant() << video0
                                          << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("not a size") << QVariant(QStringLiteral("big")) << QVariant() << video0
                                << QSize(640, 480) << QStringList { video0 };
    QTest::newRow("device number picks the node")
        << QVariant() << QVariant(3) << QStringLiteral("/dev/video3") << QSize(640, 480)
        << QStringList { QStringLiteral("/dev/video3") };
    QTest::newRow("stored device has no node")
        << QVariant() << QVariant(2) << video0 << QSize(-1, -1) << QStringList { "/dev/video2" };
    QTest::newRow("device number -1")
        << QVariant() << QVariant(-1) << video0 << QSize(-1, -1) << QStringList { "/dev/video-1" };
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

    if (!cameraNode.isEmpty())
        devices->addNode(cameraNode, smallCamera());
    {
        QSettings store;
        if (stored.isValid())
            store.setValue(QStringLiteral("recorded_video_size"), stored);
        if (deviceNumber.isValid())
            store.setValue(QStringLiteral("device_number"), deviceNumber);
    }

    Settings* settings = Settings::instance();
    QCOMPARE(settings->recordedVideoSize(), expected);
    QCOMPARE(devices->openCalls, opened);
    QCOMPARE(devices->openDescriptors(), 0);

    // Nothing is written back: the stored value stays as it was.
    QSettings store;
    QCOMPARE(store.contains(QStringLiteral("recorded_video_size")), stored.isValid());
    if (stored.isValid())
        QCOMPARE(store.value(QStringLiteral("recorded_video_size")), stored);

    // Each call asks the device again rather than remembering the answer.
    QCOMPARE(settings->recordedVideoSize(), expected);
    QCOMPARE(devices->openCalls.size(), 2 * opened.size());
}

void TestSettings::autostartGoesToDesktopIntegration()
{
    Settings* settings = Settings::instance();
    QCOMPARE(settings->isAutostartEnabled(), false);

    settings->setAutostartEnabled(true);
    QCOMPARE(desktop->requests, QList<bool> { true });
    QCOMPARE(settings->isAutostartEnabled(), true);
    settings->sync();
    QCOMPARE(QSettings().allKeys(), QStringList());

    QSettings store;
    store.clear();
    store.sync();
    QCOMPARE(settings->isAutostartEnabled(), true);

    desktop->enabled = false; // switched off elsewhere, e.g. in the desktop's own settings
    QCOMPARE(settings->isAutostartEnabled(), false);

    settings->setAutostartEnabled(true);
    settings->setAutostartEnabled(false);
    QCOMPARE(desktop->requests, (QList<bool> { true, true, false }));
    QCOMPARE(settings->isAutostartEnabled(), false);
}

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

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
