#pragma once

/**
 * @file
 * The table of every key in the settings store: its name, type, default and
 * the values it accepts. The store's getters, the settings dialogs and the
 * command line all take their limits from here.
 */

#include <QString>
#include <QVariant>
#include <QVector>

/** Every key of the settings store. */
enum class SettingId
{
    Tray,
    StartMinimized,
    SavePath,
    DeviceNumber,
    Flip,
    Timestamp,
    LimitFps,
    RecordedVideoSize,
    ZoomOriginal,
    MotionDetection,
    DisableDisplay,
    DetectionThreshold,
    SaveOnMotion,
    ShowGlobalMarker,
    ShowComponentMarkers,
    ImageCaptureMode,
    CaptureImageDelay,
    MinMotionAreaPercent,
    PreMotionSeconds,
    MotionMask,
    OnEventCommand,
    MaxFolderMb,
};

/** The type a key's value has once read: bool, int, double, QString or QSize. */
enum class SettingType
{
    Bool,
    Int,
    Double,
    String,
    Size
};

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

    /** The value used when the key is missing or its stored value is not accepted. */
    QVariant defaultValue() const;
};

/** The outcome of checking one value against its key. */
struct SettingCheck
{
    /** The value converted to the key's type, or the key's default when not accepted. */
    QVariant value;
    /** Empty when accepted; otherwise why not, e.g. `"abc" is not a whole number`. */
    QString problem;

    bool ok() const { return problem.isEmpty(); }
};

/** Every key, in a fixed order. */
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
