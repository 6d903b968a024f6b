// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The table of every key in the settings store: its name, type, default and
 * the values it accepts. The store's accessors, the settings dialogs and the
 * command line all take their limits from here.
 */

#include <QByteArray>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <type_traits>

/**
 * Every key of the store, once: X(id, type, getter, setter). The type is what
 * the getter returns; the getter is the key's own words in camelCase and the
 * setter adds "set". Settings declares its accessors from this list, and
 * settingKeys() gives each key its stored name, default and range, in this order.
 */
#define ZAV_SETTING_KEYS(X)                                                                        \
    X(Tray, bool, tray, setTray)                                                                   \
    X(StartMinimized, bool, startMinimized, setStartMinimized)                                     \
    X(SavePath, QString, savePath, setSavePath)                                                    \
    X(DeviceNumber, int, deviceNumber, setDeviceNumber)                                            \
    X(Flip, bool, flip, setFlip)                                                                   \
    X(Timestamp, bool, timestamp, setTimestamp)                                                    \
    X(LimitFps, int, limitFps, setLimitFps)                                                        \
    X(RecordedVideoSize, QSize, storedRecordedVideoSize, setRecordedVideoSize)                     \
    X(VideoFormat, QString, videoFormat, setVideoFormat)                                           \
    X(RecordSound, bool, recordSound, setRecordSound)                                              \
    X(SoundSource, QString, soundSource, setSoundSource)                                           \
    X(ZoomOriginal, bool, zoomOriginal, setZoomOriginal)                                           \
    X(MotionDetection, bool, motionDetection, setMotionDetection)                                  \
    X(DisableDisplay, bool, disableDisplay, setDisableDisplay)                                     \
    X(DetectionThreshold, int, detectionThreshold, setDetectionThreshold)                          \
    X(SaveOnMotion, bool, saveOnMotion, setSaveOnMotion)                                           \
    X(ShowGlobalMarker, bool, showGlobalMarker, setShowGlobalMarker)                               \
    X(ShowComponentMarkers, bool, showComponentMarkers, setShowComponentMarkers)                   \
    X(ImageCaptureMode, bool, imageCaptureMode, setImageCaptureMode)                               \
    X(CaptureImageDelay, int, captureImageDelay, setCaptureImageDelay)                             \
    X(MinMotionAreaPercent, double, minMotionAreaPercent, setMinMotionAreaPercent)                 \
    X(MinMotionFrames, int, minMotionFrames, setMinMotionFrames)                                   \
    X(IgnoreLightChanges, bool, ignoreLightChanges, setIgnoreLightChanges)                         \
    X(PreMotionSeconds, int, preMotionSeconds, setPreMotionSeconds)                                \
    X(MotionMask, QString, motionMask, setMotionMask)                                              \
    X(OnEventCommand, QString, onEventCommand, setOnEventCommand)                                  \
    X(OnEventTimeout, int, onEventTimeout, setOnEventTimeout)                                      \
    X(MaxFolderMb, int, maxFolderMb, setMaxFolderMb)                                               \
    X(MainWindowSize, QSize, mainWindowSize, setMainWindowSize)                                    \
    X(MainWindowState, QByteArray, mainWindowState, setMainWindowState)                            \
    X(WebcamSettingsDialogSize, QSize, webcamSettingsDialogSize, setWebcamSettingsDialogSize)      \
    X(MotionSettingsDialogSize, QSize, motionSettingsDialogSize, setMotionSettingsDialogSize)      \
    X(ProgramSettingsDialogSize, QSize, programSettingsDialogSize, setProgramSettingsDialogSize)   \
    X(CameraControlsDialogSize, QSize, cameraControlsDialogSize, setCameraControlsDialogSize)

/** Every key of the store. */
enum class SettingId
{
#define ZAV_SETTING_ID(id, type, getter, setter) id,
    ZAV_SETTING_KEYS(ZAV_SETTING_ID)
#undef ZAV_SETTING_ID
};

/** How many keys the store has. */
#define ZAV_SETTING_ONE(id, type, getter, setter) +1
constexpr int settingKeyCount = 0 ZAV_SETTING_KEYS(ZAV_SETTING_ONE);
#undef ZAV_SETTING_ONE

/** The C++ type of a key's value, as its getter returns it: int for SettingId::LimitFps. */
template <SettingId id> struct SettingTraits;
#define ZAV_SETTING_TRAITS(id_, Type, getter, setter)                                              \
    template <> struct SettingTraits<SettingId::id_>                                               \
    {                                                                                              \
        using Value = Type;                                                                        \
    };
ZAV_SETTING_KEYS(ZAV_SETTING_TRAITS)
#undef ZAV_SETTING_TRAITS
template <SettingId id> using SettingValue = typename SettingTraits<id>::Value;

/** The type a key's value has once read. */
enum class SettingType
{
    Bool,
    Int,
    Double,
    String,
    Size,
    ByteArray
};

/** The SettingType of the C++ type @p T. */
template <typename T> constexpr SettingType settingTypeOf()
{
    if constexpr (std::is_same_v<T, bool>)
        return SettingType::Bool;
    else if constexpr (std::is_same_v<T, int>)
        return SettingType::Int;
    else if constexpr (std::is_same_v<T, double>)
        return SettingType::Double;
    else if constexpr (std::is_same_v<T, QString>)
        return SettingType::String;
    else if constexpr (std::is_same_v<T, QSize>)
        return SettingType::Size;
    else {
        static_assert(std::is_same_v<T, QByteArray>, "the store has no such type of value");
        return SettingType::ByteArray;
    }
}

/** One key of the store. */
struct SettingKey
{
    SettingId id;
    /** The name in the settings file. */
    QString name;
    SettingType type;
    /** The default, unless computeDefault is set. */
    QVariant fixedDefault;
    /** For a default that depends on the user's environment; called on each use. */
    QVariant (*computeDefault)() = nullptr;
    /**
     * Inclusive bounds, of the key's type (int, double, or QSize bounding width
     * and height separately); invalid for a key that takes any value of its type.
     */
    QVariant minimum = {};
    QVariant maximum = {};
    /** Values accepted although outside the bounds, such as the camera's own size. */
    QVariantList alsoAllowed = {};
    /** For a text key that names one of a few things: the only texts it takes. */
    QStringList choices = {};

    /** The value used when the key is missing or its stored value is not accepted. */
    QVariant defaultValue() const;
};

/** The outcome of checking one value against its key. */
struct SettingCheck
{
    /** Why a value was refused. */
    enum class Fault
    {
        None,
        /** Not a value of the key's type, e.g. "abc" for a number. */
        WrongType,
        /** Of the key's type but outside its bounds. */
        OutOfRange
    };

    /** The value converted to the key's type, or the key's default when not accepted. */
    QVariant value;
    /** Empty when accepted; otherwise why not, e.g. `"abc" is not a whole number`. */
    QString problem;
    Fault fault = Fault::None;

    bool ok() const { return fault == Fault::None; }
};

/** Every key, in the order of SettingId. */
const QVector<SettingKey>& settingKeys();

/** The entry of @p id. */
const SettingKey& settingKey(SettingId id);

/** The entry named @p name, or nullptr for a name the store does not know. */
const SettingKey* findSettingKey(const QString& name);

/**
 * Converts @p raw to the key's type and checks it against the bounds.
 *
 * @p raw may be of the key's own type or text as a settings file or a command
 * line gives it ("12", "true", "0.5"). Text that only starts like a number,
 * a list of values for a text key, and numbers that are not finite are refused.
 */
SettingCheck checkSettingValue(const SettingKey& key, const QVariant& raw);

/** Whether @p value is one the key accepts (see checkSettingValue()). */
bool settingInRange(const SettingKey& key, const QVariant& value);
bool settingInRange(SettingId id, const QVariant& value);

/** A value of the key's type as messages show it: `1`, `true`, `640x480`, `"text"`. */
QString describeSettingValue(const SettingKey& key, const QVariant& value);
