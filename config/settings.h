// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The program's persistent user choices.
 */

#include "cameracontrols.h"
#include "settingkey.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <type_traits>

class QSettings;
class DesktopIntegration;
class VideoDeviceSystem;

/** How a setter takes a value of type @p T: numbers and flags by value, the rest by reference. */
template <typename T> using SettingArgument = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

/**
 * The single point through which the program reads and writes its settings.
 *
 * Each key of ZAV_SETTING_KEYS (settingkey.h) has a getter named after the key
 * and a setter that adds "set": `int limitFps()`, `void setLimitFps(int)`.
 * Getters read the store each time and check what they find against the key's
 * entry in settingKeys(): a missing key gives its default, a value of the wrong
 * type or out of range gives the default and one warning per key and process,
 * naming the key and the settings file. Setters store values unchanged and do
 * not flush. A key in the file that the table does not know is reported once,
 * when the store is opened, and left as it is.
 *
 * The autostart switch lives in the desktop integration, not in the store. The
 * device system and the desktop integration are seams: the real ones are used
 * unless the composition root (or a test) hands over others, which must
 * outlive their use. Used from the GUI thread only.
 */
class Settings
{
public:
    virtual ~Settings();

    /** The one instance; created, with the store opened, on first use. */
    static Settings* instance();

    /**
     * The files the store reads on opening that exist but are not regular
     * files (nor links to one): a named pipe or a device would hold the
     * program in its read for ever. Call before instance(), after the
     * organization and application names are set; empty when all are fine.
     */
    static QStringList unreadableFiles();

    void sync();

    bool isAutostartEnabled();
    void setAutostartEnabled(bool on);

#define ZAV_SETTING_ACCESSORS(id, Type, getter, setter)                                            \
    Type getter()                                                                                  \
    {                                                                                              \
        return value<SettingId::id>();                                                             \
    }                                                                                              \
    void setter(SettingArgument<Type> newValue)                                                    \
    {                                                                                              \
        store(SettingId::id, QVariant::fromValue(newValue));                                       \
    }
    ZAV_SETTING_KEYS(ZAV_SETTING_ACCESSORS)
#undef ZAV_SETTING_ACCESSORS

    /**
     * The size to record with: the stored size, or, for "Camera Default", the
     * largest frame size of the device now under deviceNumber() that reaches
     * limitFps() (see defaultFrameFormat()), asked of deviceSystem() on each
     * call (-1 x -1 when it offers none).
     */
    QSize recordedVideoSize();
    /**
     * The size the camera now at /dev/video<@p number> opens at when no size
     * is chosen: its largest that reaches limitFps() (see
     * defaultFrameFormat()); -1 x -1 when it offers none.
     */
    QSize cameraDefaultSize(int number);

    /**
     * The values of the camera's own controls that the user set for @p camera,
     * by control key (see controlKey()). Each camera has a group of its own,
     * named after its name and bus, so it keeps them on whatever node it turns
     * up. A value that is not a whole number is left out, with one warning.
     */
    QList<ControlValue> cameraControlValues(const CameraIdentity& camera);
    /** Remembers @p value for the control @p key of @p camera. */
    void setCameraControlValue(const CameraIdentity& camera, const QString& key, qint64 value);
    /** Forgets every value remembered for @p camera: its own defaults apply again. */
    void forgetCameraControlValues(const CameraIdentity& camera);

    /**
     * Lets each key warn again the next time a bad value is read, e.g. after
     * the file was edited.
     */
    void forgetReportedProblems();

    /** Device nodes and V4L2 access used by everything that probes devices. */
    const VideoDeviceSystem& deviceSystem() const;
    void setDeviceSystem(const VideoDeviceSystem* system);

    DesktopIntegration& desktopIntegration() const;
    void setDesktopIntegration(DesktopIntegration* integration);

private:
    Settings();

    template <SettingId id> SettingValue<id> value()
    {
        return checkedValue(id).template value<SettingValue<id>>();
    }
    /** The stored value of @p id converted to its type, or its default. */
    QVariant checkedValue(SettingId id);
    void store(SettingId id, const QVariant& value);
    void reportOnce(const SettingKey& key, const QString& problem, const QVariant& used);
    void reportOnce(const QString& name, const QString& problem, const QString& used);
    void reportUnknownKeys();

    QSettings* settings;
    QSet<QString> reportedKeys;
    const VideoDeviceSystem* devices;
    DesktopIntegration* desktop;
};
