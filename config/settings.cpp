#include "settings.h"

#include "desktopintegration.h"
#include "videodevices.h"

#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

namespace {

const QString kTray = QStringLiteral("tray");
const QString kStartMinimized = QStringLiteral("start_minimized");
const QString kSavePath = QStringLiteral("save_path");
const QString kDeviceNumber = QStringLiteral("device_number");
const QString kFlip = QStringLiteral("flip");
const QString kTimestamp = QStringLiteral("timestamp");
const QString kLimitFps = QStringLiteral("limit_fps");
const QString kRecordedVideoSize = QStringLiteral("recorded_video_size");
const QString kZoomOriginal = QStringLiteral("zoom_original");
const QString kMotionDetection = QStringLiteral("motion_detection");
const QString kDisableDisplay = QStringLiteral("disable_display");
const QString kDetectionThreshold = QStringLiteral("detection_threshold");
const QString kSaveOnMotion = QStringLiteral("save_on_motion");
const QString kShowGlobalMarker = QStringLiteral("show_global_marker");
const QString kShowComponentMarkers = QStringLiteral("show_component_markers");
const QString kImageCaptureMode = QStringLiteral("image_capture_mode");
const QString kCaptureImageDelay = QStringLiteral("capture_image_delay");

} // namespace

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
    return settings->value(kTray, false).toBool();
}

void Settings::setTray(bool on)
{
    settings->setValue(kTray, on);
}

bool Settings::startMinimized()
{
    return settings->value(kStartMinimized, false).toBool();
}

void Settings::setStartMinimized(bool on)
{
    settings->setValue(kStartMinimized, on);
}

QString Settings::savePath()
{
    // Computed on each call: the movies location can change between reads
    // (e.g. the user edits their XDG user dirs while the program runs).
    const QString fallback = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)
        + QStringLiteral("/zav-videocamera/");
    return settings->value(kSavePath, fallback).toString();
}

void Settings::setSavePath(const QString& path)
{
    settings->setValue(kSavePath, path);
}

int Settings::deviceNumber()
{
    return settings->value(kDeviceNumber, 0).toInt();
}

void Settings::setDeviceNumber(int number)
{
    settings->setValue(kDeviceNumber, number);
}

bool Settings::flip()
{
    return settings->value(kFlip, false).toBool();
}

void Settings::setFlip(bool on)
{
    settings->setValue(kFlip, on);
}

bool Settings::timestamp()
{
    return settings->value(kTimestamp, false).toBool();
}

void Settings::setTimestamp(bool on)
{
    settings->setValue(kTimestamp, on);
}

int Settings::limitFps()
{
    return settings->value(kLimitFps, 25).toInt();
}

void Settings::setLimitFps(int fps)
{
    settings->setValue(kLimitFps, fps);
}

QSize Settings::storedRecordedVideoSize()
{
    return settings->value(kRecordedVideoSize, QSize(-1, -1)).toSize();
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
    settings->setValue(kRecordedVideoSize, size);
}

bool Settings::zoomOriginal()
{
    return settings->value(kZoomOriginal, true).toBool();
}

void Settings::setZoomOriginal(bool on)
{
    settings->setValue(kZoomOriginal, on);
}

bool Settings::motionDetection()
{
    return settings->value(kMotionDetection, false).toBool();
}

void Settings::setMotionDetection(bool on)
{
    settings->setValue(kMotionDetection, on);
}

bool Settings::disableDisplay()
{
    return settings->value(kDisableDisplay, false).toBool();
}

void Settings::setDisableDisplay(bool on)
{
    settings->setValue(kDisableDisplay, on);
}

int Settings::detectionThreshold()
{
    return settings->value(kDetectionThreshold, 30).toInt();
}

void Settings::setDetectionThreshold(int threshold)
{
    settings->setValue(kDetectionThreshold, threshold);
}

bool Settings::saveOnMotion()
{
    return settings->value(kSaveOnMotion, false).toBool();
}

void Settings::setSaveOnMotion(bool on)
{
    settings->setValue(kSaveOnMotion, on);
}

bool Settings::showGlobalMarker()
{
    return settings->value(kShowGlobalMarker, true).toBool();
}

void Settings::setShowGlobalMarker(bool on)
{
    settings->setValue(kShowGlobalMarker, on);
}

bool Settings::showComponentMarkers()
{
    return settings->value(kShowComponentMarkers, true).toBool();
}

void Settings::setShowComponentMarkers(bool on)
{
    settings->setValue(kShowComponentMarkers, on);
}

bool Settings::imageCaptureMode()
{
    return settings->value(kImageCaptureMode, true).toBool();
}

void Settings::setImageCaptureMode(bool on)
{
    settings->setValue(kImageCaptureMode, on);
}

int Settings::captureImageDelay()
{
    return settings->value(kCaptureImageDelay, 1).toInt();
}

void Settings::setCaptureImageDelay(int seconds)
{
    settings->setValue(kCaptureImageDelay, seconds);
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
