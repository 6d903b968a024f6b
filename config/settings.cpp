#include "settings.h"

#include "desktopintegration.h"
#include "videodevices.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>
#include <QtGlobal>

Settings::Settings()
    : settings(new QSettings())
    , devices(nullptr)
    , desktop(nullptr)
{ }

Settings::~Settings()
{
    delete settings;
}

Settings* Settings::instance()
{
    // Lives until the process ends; nothing may outlive it that reads settings.
    static Settings* const theInstance = new Settings();
    return theInstance;
}

QStringList Settings::unreadableFiles()
{
    // Where QSettings looks on Unix: the user's and the system's folder, each
    // with the application's file and the organization's fallback file.
    const QString organization = QCoreApplication::organizationName();
    const QString application = QCoreApplication::applicationName();
    QStringList unreadable;
    for (const QString& folder :
        { QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
            QLibraryInfo::location(QLibraryInfo::SettingsPath) }) {
        for (const QString& file :
            { folder + QLatin1Char('/') + organization + QLatin1Char('/') + application,
                folder + QLatin1Char('/') + organization }) {
            const QFileInfo info(file + QStringLiteral(".conf"));
            if (info.exists() && !info.isFile())
                unreadable << info.filePath();
        }
    }
    return unreadable;
}

void Settings::sync()
{
    settings->sync();
}

bool Settings::isAutostartEnabled()
{
    return desktopIntegration().isAutostartEnabled();
}

void Settings::setAutostartEnabled(bool on)
{
    desktopIntegration().setAutostartEnabled(on);
}

bool Settings::tray()
{
    return checkedValue(SettingId::Tray).toBool();
}

void Settings::setTray(bool on)
{
    store(SettingId::Tray, on);
}

bool Settings::startMinimized()
{
    return checkedValue(SettingId::StartMinimized).toBool();
}

void Settings::setStartMinimized(bool on)
{
    store(SettingId::StartMinimized, on);
}

QString Settings::savePath()
{
    return checkedValue(SettingId::SavePath).toString();
}

void Settings::setSavePath(const QString& path)
{
    store(SettingId::SavePath, path);
}

int Settings::deviceNumber()
{
    return checkedValue(SettingId::DeviceNumber).toInt();
}

void Settings::setDeviceNumber(int number)
{
    store(SettingId::DeviceNumber, number);
}

bool Settings::flip()
{
    return checkedValue(SettingId::Flip).toBool();
}

void Settings::setFlip(bool on)
{
    store(SettingId::Flip, on);
}

bool Settings::timestamp()
{
    return checkedValue(SettingId::Timestamp).toBool();
}

void Settings::setTimestamp(bool on)
{
    store(SettingId::Timestamp, on);
}

int Settings::limitFps()
{
    return checkedValue(SettingId::LimitFps).toInt();
}

void Settings::setLimitFps(int fps)
{
    store(SettingId::LimitFps, fps);
}

QSize Settings::storedRecordedVideoSize()
{
    return checkedValue(SettingId::RecordedVideoSize).toSize();
}

QSize Settings::recordedVideoSize()
{
    const QSize stored = storedRecordedVideoSize();
    if (stored.width() >= 0 && stored.height() >= 0)
        return stored;
    // "Camera Default": ask the device each time instead of caching, since the
    // user may plug in another camera under the same number.
    const FrameFormat largest = largestFrameFormat(videoDevicePath(deviceNumber()), deviceSystem());
    return QSize(largest.width, largest.height);
}

void Settings::setRecordedVideoSize(const QSize& size)
{
    store(SettingId::RecordedVideoSize, size);
}

bool Settings::zoomOriginal()
{
    return checkedValue(SettingId::ZoomOriginal).toBool();
}

void Settings::setZoomOriginal(bool on)
{
    store(SettingId::ZoomOriginal, on);
}

bool Settings::motionDetection()
{
    return checkedValue(SettingId::MotionDetection).toBool();
}

void Settings::setMotionDetection(bool on)
{
    store(SettingId::MotionDetection, on);
}

bool Settings::disableDisplay()
{
    return checkedValue(SettingId::DisableDisplay).toBool();
}

void Settings::setDisableDisplay(bool on)
{
    store(SettingId::DisableDisplay, on);
}

int Settings::detectionThreshold()
{
    return checkedValue(SettingId::DetectionThreshold).toInt();
}

void Settings::setDetectionThreshold(int threshold)
{
    store(SettingId::DetectionThreshold, threshold);
}

bool Settings::saveOnMotion()
{
    return checkedValue(SettingId::SaveOnMotion).toBool();
}

void Settings::setSaveOnMotion(bool on)
{
    store(SettingId::SaveOnMotion, on);
}

bool Settings::showGlobalMarker()
{
    return checkedValue(SettingId::ShowGlobalMarker).toBool();
}

void Settings::setShowGlobalMarker(bool on)
{
    store(SettingId::ShowGlobalMarker, on);
}

bool Settings::showComponentMarkers()
{
    return checkedValue(SettingId::ShowComponentMarkers).toBool();
}

void Settings::setShowComponentMarkers(bool on)
{
    store(SettingId::ShowComponentMarkers, on);
}

bool Settings::imageCaptureMode()
{
    return checkedValue(SettingId::ImageCaptureMode).toBool();
}

void Settings::setImageCaptureMode(bool on)
{
    store(SettingId::ImageCaptureMode, on);
}

int Settings::captureImageDelay()
{
    return checkedValue(SettingId::CaptureImageDelay).toInt();
}

void Settings::setCaptureImageDelay(int seconds)
{
    store(SettingId::CaptureImageDelay, seconds);
}

double Settings::minMotionAreaPercent()
{
    return checkedValue(SettingId::MinMotionAreaPercent).toDouble();
}

void Settings::setMinMotionAreaPercent(double percent)
{
    store(SettingId::MinMotionAreaPercent, percent);
}

int Settings::preMotionSeconds()
{
    return checkedValue(SettingId::PreMotionSeconds).toInt();
}

void Settings::setPreMotionSeconds(int seconds)
{
    store(SettingId::PreMotionSeconds, seconds);
}

QString Settings::motionMask()
{
    return checkedValue(SettingId::MotionMask).toString();
}

void Settings::setMotionMask(const QString& path)
{
    store(SettingId::MotionMask, path);
}

QString Settings::onEventCommand()
{
    return checkedValue(SettingId::OnEventCommand).toString();
}

void Settings::setOnEventCommand(const QString& command)
{
    store(SettingId::OnEventCommand, command);
}

int Settings::maxFolderMb()
{
    return checkedValue(SettingId::MaxFolderMb).toInt();
}

void Settings::setMaxFolderMb(int megabytes)
{
    store(SettingId::MaxFolderMb, megabytes);
}

void Settings::forgetReportedProblems()
{
    std::lock_guard<std::mutex> lock(reportedMutex);
    reportedKeys.clear();
}

QVariant Settings::checkedValue(SettingId id)
{
    const SettingKey& key = settingKey(id);
    const QVariant raw = settings->value(key.name);
    if (!raw.isValid())
        return key.defaultValue();
    const SettingCheck check = checkSettingValue(key, raw);
    if (!check.ok())
        reportOnce(key, check.problem, check.value);
    return check.value;
}

void Settings::store(SettingId id, const QVariant& value)
{
    settings->setValue(settingKey(id).name, value);
}

void Settings::reportOnce(const SettingKey& key, const QString& problem, const QVariant& used)
{
    {
        std::lock_guard<std::mutex> lock(reportedMutex);
        if (reportedKeys.contains(key.name))
            return;
        reportedKeys.insert(key.name);
    }
    qWarning("%s",
        qUtf8Printable(
            QStringLiteral("Setting \"%1\" in %2: %3; using %4.")
                .arg(key.name, settings->fileName(), problem, describeSettingValue(key, used))));
}

const VideoDeviceSystem& Settings::deviceSystem() const
{
    return devices ? *devices : VideoDeviceSystem::real();
}

void Settings::setDeviceSystem(const VideoDeviceSystem* system)
{
    devices = system;
}

DesktopIntegration& Settings::desktopIntegration() const
{
    return desktop ? *desktop : ZavDesktopIntegration::instance();
}

void Settings::setDesktopIntegration(DesktopIntegration* integration)
{
    desktop = integration;
}
