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
    const FrameFormat largest = largestFrameFormat(videoDevicePath(deviceNumber()), deviceSystem());
    return QSize(largest.width, largest.height);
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
    if (reportedKeys.contains(key.name))
        return;
    reportedKeys.insert(key.name);
    qWarning("%s",
        qUtf8Printable(
            QStringLiteral("Setting \"%1\" in %2: %3; using %4.")
                .arg(key.name, settings->fileName(), problem, describeSettingValue(key, used))));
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
        // ("[camera]"), which is read as "camera/name".
        if (!findSettingKey(name)) {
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
