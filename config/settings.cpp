// SPDX-License-Identifier: GPL-2.0-or-later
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

namespace {

/** The group's name in the file; the camera's own texts are kept in it to check it is theirs. */
QString cameraGroup(const CameraIdentity& camera)
{
    return QStringLiteral("camera_") + controlKey(camera.card) + QStringLiteral("__")
        + controlKey(camera.busInfo);
}

const QString cardKey = QStringLiteral("card");
const QString busKey = QStringLiteral("bus_info");

bool isCameraKey(const QString& name)
{
    return name.startsWith(QLatin1String("camera_")) && name.contains(QLatin1Char('/'));
}

} // namespace

Settings::Settings()
    : settings(new QSettings())
    , devices(nullptr)
    , desktop(nullptr)
{
    reportUnknownKeys();
}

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

QSize Settings::recordedVideoSize()
{
    const QSize stored = storedRecordedVideoSize();
    if (stored.width() >= 0 && stored.height() >= 0)
        return stored;
    // Asked each time instead of remembered: the user may plug in another
    // camera under the same number.
    return cameraDefaultSize(deviceNumber());
}

QSize Settings::cameraDefaultSize(int number)
{
    const FrameFormat chosen = defaultFrameFormat(
        enumerateFrameFormats(videoDevicePath(number), deviceSystem()), limitFps());
    if (chosen.width <= 0 || chosen.height <= 0)
        return QSize(-1, -1);
    return QSize(chosen.width, chosen.height);
}

QList<ControlValue> Settings::cameraControlValues(const CameraIdentity& camera)
{
    QList<ControlValue> values;
    const QString group = cameraGroup(camera);
    settings->beginGroup(group);
    // Cameras whose names differ only in punctuation would share a group name.
    if (settings->value(cardKey).toString() == camera.card
        && settings->value(busKey).toString() == camera.busInfo) {
        const QStringList keys = settings->childKeys();
        for (const QString& key : keys) {
            if (key == cardKey || key == busKey)
                continue;
            const QVariant raw = settings->value(key);
            bool ok = false;
            const qint64 value = raw.toString().trimmed().toLongLong(&ok);
            if (ok)
                values.append({ key, value });
            else
                reportOnce(group + QLatin1Char('/') + key,
                    QStringLiteral("\"%1\" is not a whole number").arg(raw.toString()),
                    QStringLiteral("the camera's own value"));
        }
    }
    settings->endGroup();
    return values;
}

void Settings::setCameraControlValue(const CameraIdentity& camera, const QString& key, qint64 value)
{
    settings->beginGroup(cameraGroup(camera));
    // The group of another camera whose name differs only in punctuation is taken over.
    if (settings->value(cardKey).toString() != camera.card
        || settings->value(busKey).toString() != camera.busInfo)
        settings->remove(QString());
    settings->setValue(cardKey, camera.card);
    settings->setValue(busKey, camera.busInfo);
    settings->setValue(key, value);
    settings->endGroup();
}

void Settings::forgetCameraControlValues(const CameraIdentity& camera)
{
    settings->remove(cameraGroup(camera));
}

void Settings::forgetReportedProblems()
{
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
    reportOnce(key.name, problem, describeSettingValue(key, used));
}

void Settings::reportOnce(const QString& name, const QString& problem, const QString& used)
{
    if (reportedKeys.contains(name))
        return;
    reportedKeys.insert(name);
    qWarning("%s",
        qUtf8Printable(QStringLiteral("Setting \"%1\" in %2: %3; using %4.")
                           .arg(name, settings->fileName(), problem, used)));
}

void Settings::reportUnknownKeys()
{
    // The program's own file only: the organization's file it falls back to
    // may hold the keys of other programs.
    settings->setFallbacksEnabled(false);
    const QStringList names = settings->allKeys();
    settings->setFallbacksEnabled(true);
    for (const QString& name : names) {
        // A key of a later version, a typing error, or a key put in a group
        // ("[camera]"), which is read as "camera/name". Each camera's controls
        // have a group of their own.
        if (!findSettingKey(name) && !isCameraKey(name)) {
            qWarning("%s",
                qUtf8Printable(QStringLiteral("Setting \"%1\" in %2: not a setting of this "
                                              "program; left as it is.")
                                   .arg(name, settings->fileName())));
        }
    }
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
