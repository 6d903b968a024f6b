// SPDX-License-Identifier: GPL-2.0-or-later
#include "captureconfig.h"
#include "fakedesktop.h"
#include "settings.h"

#include <QtTest>

#include <QSettings>
#include <QTemporaryDir>

namespace {

/** Reads a mask picture the way the engine's reader is called; Qt decodes it here. */
bool readMask(const QString& path, QImage* mask, QString* error)
{
    // A null picture stands for both a missing file and one Qt cannot decode; the missing-mask row
    // expects exactly this message, with the full path filled in.
    const QImage picture(path);
    if (picture.isNull()) {
        *error = QStringLiteral("Cannot read \"%1\"").arg(path);
        // Only the error is written on failure and the mask is left as it was; both pointers are
        // used without a check, so callers must pass non-null ones.
        return false;
    }
    *mask = picture;
    return true;
}

} // namespace

// Checks how captureConfigFromSettings turns the Settings singleton into a CaptureConfig: which
// device it falls back to, the size and fps, reading the mask through a given reader, and the
// sound choices.
class TestCaptureConfig : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void configFromSettings_data();
    void configFromSettings();
    void configFromSettingsReadsTheMask_data();
    void configFromSettingsReadsTheMask();
    void soundFromSettings_data();
    void soundFromSettings();

private:
    QTemporaryDir storeDir;
};

void TestCaptureConfig::initTestCase()
{
    QVERIFY(storeDir.isValid());
    // These two names, together with the path set below, decide where a default-constructed
    // QSettings keeps its file.
    QCoreApplication::setOrganizationName(QStringLiteral("zav-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_captureconfig"));
    // Before the store is opened for the first time, so the user's own
    // settings are never read or written.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, storeDir.path());
    // Proves that the redirection took effect before any test writes to the store.
    QVERIFY(QSettings().fileName().startsWith(storeDir.path()));
}

void TestCaptureConfig::init()
{
    // Runs before every test function and every data row, so each one starts from an empty store;
    // sync writes the cleared state out at once.
    QSettings store;
    store.clear();
    store.sync();
}

void TestCaptureConfig::configFromSettings_data()
{
    // Each row gives the video nodes present, what is stored for device, size and fps (an invalid
    // QVariant means nothing stored), and the expected result.
    QTest::addColumn<QList<int>>("nodes");
    QTest::addColumn<QVariant>("storedDevice");
    QTest::addColumn<QVariant>("storedSize");
    QTest::addColumn<QVariant>("storedFps");
    QTest::addColumn<int>("device");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("fps");

    QTest::newRow("empty store: device 0, camera default, 25 fps")
        << QList<int> { 0 } << QVariant() << QVariant() << QVariant() << 0 << QSize(-1, -1) << 25;
    QTest::newRow("stored device with its node")
        << QList<int> { 0, 2 } << QVariant(2) << QVariant(QSize(640, 480)) << QVariant(15) << 2
        << QSize(640, 480) << 15;
    // Device 3 is stored but only nodes 0 and 1 exist, so the device falls back to 0, while the
    // stored size and fps still come through.
    QTest::newRow("stored device without a node falls back to 0")
        << QList<int> { 0, 1 } << QVariant(3) << QVariant(QSize(320, 240)) << QVariant(30) << 0
        << QSize(320, 240) << 30;
}

void TestCaptureConfig::configFromSettings()
{
    QFETCH(QList<int>, nodes);
    QFETCH(QVariant, storedDevice);
    QFETCH(QVariant, storedSize);
    QFETCH(QVariant, storedFps);
    QFETCH(int, device);
    QFETCH(QSize, size);
    QFETCH(int, fps);

    FakeVideoDevices devices;
    // The settings see these node numbers as present once the device system is set.
    devices.addDevices(nodes);
    Settings* settings = Settings::instance();
    settings->setDeviceSystem(&devices);
    // Handed back even when a check below fails and returns early.
    const std::unique_ptr<Settings, void (*)(Settings*)> restoreDevices(
        settings, [](Settings* s) { s->setDeviceSystem(nullptr); });
    // A value is written only when the row gives one, so the first row sees the defaults of an
    // empty store.
    if (storedDevice.isValid())
        settings->setDeviceNumber(storedDevice.toInt());
    if (storedSize.isValid())
        settings->setRecordedVideoSize(storedSize.toSize());
    if (storedFps.isValid())
        settings->setLimitFps(storedFps.toInt());
    settings->setTimestamp(true);
    settings->setDisableDisplay(true);
    settings->setImageCaptureMode(false);

    const CaptureConfig config = captureConfigFromSettings(*settings, readMask);
    QCOMPARE(config.deviceNumber, device);
    QCOMPARE(config.requestedSize, size);
    // Both sizes are expected to equal what was stored, or QSize(-1, -1) when nothing was stored.
    QCOMPARE(config.recordedVideoSize, size);
    QCOMPARE(config.limitFps, fps);
    QVERIFY(config.timestamp);
    QVERIFY(config.disableDisplay);
    QVERIFY(!config.imageCaptureMode);
    QCOMPARE(config.savePath, settings->savePath());
}

void TestCaptureConfig::configFromSettingsReadsTheMask_data()
{
    QTest::addColumn<QString>("maskName"); // in a temporary folder; empty: none stored
    QTest::addColumn<bool>("maskRead");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<bool>("withReader"); // false: another mask replaces the stored one

    // Columns: the stored mask file name, whether a mask is expected to be read, the expected
    // problem with %1 standing for the path, and whether a reader is passed.
    QTest::newRow("no mask") << QString() << false << QString() << true;
    QTest::newRow("a readable mask") << QStringLiteral("mask.png") << true << QString() << true;
    QTest::newRow("a missing mask is a problem naming it")
        << QStringLiteral("gone.png") << false << QStringLiteral("Cannot read \"%1\"") << true;
    QTest::newRow("without a reader not even a readable mask is read")
        << QStringLiteral("mask.png") << false << QString() << false;
}

void TestCaptureConfig::configFromSettingsReadsTheMask()
{
    QFETCH(QString, maskName);
    QFETCH(bool, maskRead);
    QFETCH(QString, problem);
    QFETCH(bool, withReader);

    QTemporaryDir dir;
    // An 8 by 6 white grayscale picture, so a successful read can be recognised by its size.
    QImage picture(8, 6, QImage::Format_Grayscale8);
    picture.fill(255);
    QVERIFY(picture.save(dir.filePath(QStringLiteral("mask.png"))));
    // An empty name stores an empty path; "gone.png" names a file that is never written, so the
    // reader fails on it.
    const QString maskPath = maskName.isEmpty() ? QString() : dir.filePath(maskName);
    Settings* settings = Settings::instance();
    settings->setMotionMask(maskPath);
    settings->setPreMotionSeconds(3);
    settings->setOnEventCommand(QStringLiteral("notify-send \"a b\""));
    settings->setMaxFolderMb(500);

    // Filled in beforehand so the test shows that the function overwrites the problem, with an
    // empty string when there is none.
    QString reported = QStringLiteral("left over");
    const CaptureConfig config
        = captureConfigFromSettings(*settings, withReader ? readMask : nullptr, &reported);
    QCOMPARE(reported, problem.isEmpty() ? QString() : problem.arg(maskPath));
    QCOMPARE(!config.motionMask.isNull(), maskRead);
    // The path is expected to be empty whenever no mask was read, the missing-file case included.
    QCOMPARE(config.motionMaskPath, maskRead ? maskPath : QString());
    if (maskRead)
        QCOMPARE(config.motionMask.size(), QSize(8, 6));
    QCOMPARE(config.preMotionSeconds, 3);
    QCOMPARE(config.onEventCommand, QStringLiteral("notify-send \"a b\""));
    QCOMPARE(config.maxFolderMb, 500);
}

void TestCaptureConfig::soundFromSettings_data()
{
    // An empty format means none is stored; the expected format is Avi for anything other than
    // "mp4".
    QTest::addColumn<QString>("format"); // empty: nothing stored
    QTest::addColumn<QVariant>("storedSound");
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("recordSound");

    QTest::newRow("nothing stored: no sound, the default microphone")
        << QString() << QVariant() << QString() << false;
    QTest::newRow("mp4 with sound from a named source")
        << "mp4" << QVariant(true) << "alsa_input.usb-webcam.analog-stereo" << true;
    // Whether an AVI can carry it is the session's business; switching back to
    // MP4 must not lose the choice.
    QTest::newRow("sound chosen with avi is kept as chosen")
        << "avi" << QVariant(true) << "alsa_input.usb-webcam.analog-stereo" << true;
    // The source is kept even when sound is switched off.
    QTest::newRow("mp4 without sound keeps the source for later")
        << "mp4" << QVariant(false) << "alsa_input.usb-webcam.analog-stereo" << false;
}

void TestCaptureConfig::soundFromSettings()
{
    QFETCH(QString, format);
    QFETCH(QVariant, storedSound);
    QFETCH(QString, source);
    QFETCH(bool, recordSound);

    Settings* settings = Settings::instance();
    if (!format.isEmpty())
        settings->setVideoFormat(format);
    if (storedSound.isValid())
        settings->setRecordSound(storedSound.toBool());
    if (!source.isEmpty())
        settings->setSoundSource(source);

    const CaptureConfig config = captureConfigFromSettings(*settings, readMask);
    QCOMPARE(config.videoFormat,
        format == QLatin1String("mp4") ? CaptureConfig::VideoFormat::Mp4
                                       : CaptureConfig::VideoFormat::Avi);
    QCOMPARE(config.recordSound, recordSound);
    QCOMPARE(config.soundSource, source);
}

QTEST_MAIN(TestCaptureConfig)
#include "tst_captureconfig.moc"
