// SPDX-License-Identifier: GPL-2.0-or-later
#include "settingkey.h"

#include "videodevices.h"

#include <QSize>
#include <QStandardPaths>
#include <QStringList>

#include <cmath>
#include <optional>

namespace {

// Computed on each read: the movies location can change while the program
// runs (e.g. the user edits their XDG user dirs).
QVariant defaultSavePath()
{
    return QVariant(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)
        + QStringLiteral("/zav-videocamera/"));
}

/** A key that takes any value of its type. */
template <SettingId id> SettingKey entry(const char* name, const SettingValue<id>& defaultValue)
{
    using Value = SettingValue<id>;
    return SettingKey { id, QString::fromLatin1(name), settingTypeOf<Value>(),
        QVariant::fromValue<Value>(defaultValue) };
}

/** A key that takes the values from @p minimum to @p maximum. */
template <SettingId id>
SettingKey entry(const char* name, const SettingValue<id>& defaultValue,
    const SettingValue<id>& minimum, const SettingValue<id>& maximum)
{
    using Value = SettingValue<id>;
    SettingKey key = entry<id>(name, defaultValue);
    key.minimum = QVariant::fromValue<Value>(minimum);
    key.maximum = QVariant::fromValue<Value>(maximum);
    return key;
}

QVector<SettingKey> buildTable()
{
    using Id = SettingId;
    SettingKey savePath = entry<Id::SavePath>("save_path", QString());
    savePath.computeDefault = &defaultSavePath;
    // An invalid size (-1 x -1) is how the store says "whatever the camera
    // delivers at its largest"; any other size must be one a camera could give.
    SettingKey recordedVideoSize = entry<Id::RecordedVideoSize>(
        "recorded_video_size", QSize(-1, -1), QSize(1, 1), QSize(7680, 4320));
    recordedVideoSize.alsoAllowed = { QSize(-1, -1) };
    // XVID in AVI as ever, or H.264 in a fragmented MP4 that plays in browsers and phones.
    SettingKey videoFormat = entry<Id::VideoFormat>("video_format", QStringLiteral("avi"));
    videoFormat.choices = QStringList { QStringLiteral("avi"), QStringLiteral("mp4") };

    QVector<SettingKey> table {
        entry<Id::Tray>("tray", false),
        entry<Id::StartMinimized>("start_minimized", false),
        savePath,
        entry<Id::DeviceNumber>("device_number", 0, 0, maxVideoDeviceIndex),
        entry<Id::Flip>("flip", false),
        entry<Id::Timestamp>("timestamp", false),
        // Frames per second asked of the camera, and of recordings.
        entry<Id::LimitFps>("limit_fps", 25, 15, 30),
        recordedVideoSize,
        videoFormat,
        // Sound goes into MP4 recordings only; the value is kept under AVI for a later MP4.
        entry<Id::RecordSound>("record_sound", false),
        // The PulseAudio source to record; empty for the desktop's default microphone.
        entry<Id::SoundSource>("sound_source", QString()),
        entry<Id::ZoomOriginal>("zoom_original", true),
        entry<Id::MotionDetection>("motion_detection", false),
        entry<Id::DisableDisplay>("disable_display", false),
        // 0 would count sensor noise as motion and 255 could never be exceeded.
        entry<Id::DetectionThreshold>("detection_threshold", 30, 1, 254),
        entry<Id::SaveOnMotion>("save_on_motion", false),
        entry<Id::ShowGlobalMarker>("show_global_marker", true),
        entry<Id::ShowComponentMarkers>("show_component_markers", true),
        // On motion, a picture (true) or a recording (false).
        entry<Id::ImageCaptureMode>("image_capture_mode", true),
        // Least seconds between two motion events.
        entry<Id::CaptureImageDelay>("capture_image_delay", 1, 1, 10),
        // Smallest share of the picture, in percent, that has to change to count as motion.
        entry<Id::MinMotionAreaPercent>("min_motion_area_percent", 5.0, 0.1, 100.0),
        // Frames in a row that have to show motion before it counts: 1 takes a single frame.
        entry<Id::MinMotionFrames>("min_motion_frames", 1, 1, 50),
        // A change of the whole picture's brightness or contrast is no motion.
        entry<Id::IgnoreLightChanges>("ignore_light_changes", true),
        // Seconds of the picture before a motion that a motion recording includes.
        entry<Id::PreMotionSeconds>("pre_motion_seconds", 0, 0, 10),
        // Path of the motion mask picture; empty for none.
        entry<Id::MotionMask>("motion_mask", QString()),
        // The command run with each saved file; empty for none.
        entry<Id::OnEventCommand>("on_event_command", QString()),
        // Seconds an event command may run before it is stopped, with whatever it started.
        entry<Id::OnEventTimeout>("on_event_timeout", 60, 1, 86400),
        // Size limit of the save folder in megabytes; 0 means no limit.
        entry<Id::MaxFolderMb>("max_folder_mb", 0, 0, 10000000),
        // Window and dialog geometry, under the names earlier versions gave them.
        entry<Id::MainWindowSize>("mainwindow_size", QSize(340, 390)),
        entry<Id::MainWindowState>("mainwindow_state", QByteArray()),
        entry<Id::WebcamSettingsDialogSize>("webcamsettingsdialog_size", QSize(355, 220)),
        entry<Id::MotionSettingsDialogSize>("motiondetectionsettings_dialog", QSize(260, 200)),
        entry<Id::ProgramSettingsDialogSize>("ProgramSettingsdialog_size", QSize(355, 350)),
        entry<Id::CameraControlsDialogSize>("cameracontrolsdialog_size", QSize(460, 540)),
    };
    // settingKey() looks entries up by position.
    if (table.size() != settingKeyCount)
        qFatal("settings table: %d entries for %d keys", int(table.size()), settingKeyCount);
    for (int i = 0; i < table.size(); ++i) {
        if (table.at(i).id != SettingId(i))
            qFatal(
                "settings table: entry %d (%s) is out of order", i, qPrintable(table.at(i).name));
    }
    return table;
}

QString quoted(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString sizeText(const QSize& size)
{
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

bool isList(const QVariant& raw)
{
    return raw.userType() == QMetaType::QStringList || raw.userType() == QMetaType::QVariantList;
}

/** The stored value as a message shows it, whatever its type. */
QString rawText(const QVariant& raw)
{
    switch (raw.userType()) {
    case QMetaType::QString:
        return quoted(raw.toString());
    case QMetaType::QSize:
        return sizeText(raw.toSize());
    default:
        break;
    }
    if (isList(raw)) {
        QStringList items;
        for (const QVariant& item : raw.toList())
            items << quoted(item.toString());
        return QLatin1Char('(') + items.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    const QString text = raw.toString();
    return text.isEmpty() ? QString::fromLatin1(raw.typeName()) : quoted(text);
}

/** The value as text for parsing, or nothing for values that cannot be text. */
std::optional<QString> plainText(const QVariant& raw)
{
    if (isList(raw) || raw.userType() == QMetaType::QSize || !raw.canConvert<QString>())
        return std::nullopt;
    return raw.toString().trimmed();
}

SettingCheck refused(const SettingKey& key, const QString& problem,
    SettingCheck::Fault fault = SettingCheck::Fault::WrongType)
{
    return SettingCheck { key.defaultValue(), problem, fault };
}

SettingCheck convert(const SettingKey& key, const QVariant& raw)
{
    switch (key.type) {
    case SettingType::Bool: {
        if (raw.userType() == QMetaType::Bool)
            return { raw.toBool(), {} };
        const QString text = plainText(raw).value_or(QString()).toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            return { true, {} };
        if (text == QLatin1String("false") || text == QLatin1String("0"))
            return { false, {} };
        return refused(key, rawText(raw) + QStringLiteral(" is not true or false"));
    }
    case SettingType::Int: {
        bool ok = false;
        const qlonglong number = plainText(raw).value_or(QString()).toLongLong(&ok);
        if (!ok)
            return refused(key, rawText(raw) + QStringLiteral(" is not a whole number"));
        // Kept wide until the range check, so that a huge number is reported as
        // out of range rather than wrapped.
        return { number, {} };
    }
    case SettingType::Double: {
        bool ok = false;
        const double number = plainText(raw).value_or(QString()).toDouble(&ok);
        if (!ok || !std::isfinite(number))
            return refused(key, rawText(raw) + QStringLiteral(" is not a number"));
        return { number, {} };
    }
    case SettingType::String: {
        if (isList(raw)) {
            // A settings file splits unquoted text at commas.
            return refused(key,
                rawText(raw)
                    + QStringLiteral(
                        " is a list of values, not one text (put it in double quotes)"));
        }
        const std::optional<QString> text = plainText(raw);
        if (!text)
            return refused(key, rawText(raw) + QStringLiteral(" is not text"));
        // Untrimmed: spaces may matter in a path or a command.
        return { raw.toString(), {} };
    }
    case SettingType::Size:
        if (raw.userType() != QMetaType::QSize)
            return refused(key, rawText(raw) + QStringLiteral(" is not a size"));
        return { raw.toSize(), {} };
    case SettingType::ByteArray:
        if (raw.userType() != QMetaType::QByteArray)
            return refused(key, rawText(raw) + QStringLiteral(" is not binary data"));
        return { raw.toByteArray(), {} };
    }
    return refused(key, rawText(raw) + QStringLiteral(" is not understood"));
}

bool withinBounds(const SettingKey& key, const QVariant& value)
{
    if (!key.minimum.isValid() || !key.maximum.isValid())
        return true;
    switch (key.type) {
    case SettingType::Int:
        return value.toLongLong() >= key.minimum.toLongLong()
            && value.toLongLong() <= key.maximum.toLongLong();
    case SettingType::Double:
        return value.toDouble() >= key.minimum.toDouble()
            && value.toDouble() <= key.maximum.toDouble();
    case SettingType::Size: {
        const QSize size = value.toSize();
        const QSize low = key.minimum.toSize();
        const QSize high = key.maximum.toSize();
        return size.width() >= low.width() && size.height() >= low.height()
            && size.width() <= high.width() && size.height() <= high.height();
    }
    case SettingType::Bool:
    case SettingType::String:
    case SettingType::ByteArray:
        break;
    }
    return true;
}

} // namespace

QVariant SettingKey::defaultValue() const
{
    return computeDefault ? computeDefault() : fixedDefault;
}

const QVector<SettingKey>& settingKeys()
{
    static const QVector<SettingKey> table = buildTable();
    return table;
}

const SettingKey& settingKey(SettingId id)
{
    return settingKeys().at(static_cast<int>(id));
}

const SettingKey* findSettingKey(const QString& name)
{
    for (const SettingKey& key : settingKeys()) {
        if (key.name == name)
            return &key;
    }
    return nullptr;
}

SettingCheck checkSettingValue(const SettingKey& key, const QVariant& raw)
{
    if (!raw.isValid())
        return refused(key, QStringLiteral("no value"));
    SettingCheck check = convert(key, raw);
    if (!check.ok())
        return check;
    if (!key.alsoAllowed.contains(check.value) && !withinBounds(key, check.value)) {
        return refused(key,
            QStringLiteral("%1 is not between %2 and %3")
                .arg(describeSettingValue(key, check.value), describeSettingValue(key, key.minimum),
                    describeSettingValue(key, key.maximum)),
            SettingCheck::Fault::OutOfRange);
    }
    if (!key.choices.isEmpty() && !key.choices.contains(check.value.toString())) {
        QStringList quotedChoices;
        for (const QString& choice : key.choices)
            quotedChoices << quoted(choice);
        return refused(key,
            QStringLiteral("%1 is not one of %2")
                .arg(describeSettingValue(key, check.value),
                    quotedChoices.join(QStringLiteral(", "))),
            SettingCheck::Fault::OutOfRange);
    }
    if (key.type == SettingType::Int)
        check.value = QVariant(static_cast<int>(check.value.toLongLong()));
    return check;
}

bool settingInRange(const SettingKey& key, const QVariant& value)
{
    return checkSettingValue(key, value).ok();
}

bool settingInRange(SettingId id, const QVariant& value)
{
    return settingInRange(settingKey(id), value);
}

QString describeSettingValue(const SettingKey& key, const QVariant& value)
{
    switch (key.type) {
    case SettingType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case SettingType::Int:
        return QString::number(value.toLongLong());
    case SettingType::Double:
        return QString::number(value.toDouble());
    case SettingType::String:
        return quoted(value.toString());
    case SettingType::Size: {
        const QSize size = value.toSize();
        if (size == QSize(-1, -1))
            return QStringLiteral("the camera default");
        return sizeText(size);
    }
    case SettingType::ByteArray: {
        const int bytes = value.toByteArray().size();
        return bytes == 0 ? QStringLiteral("empty data") : QStringLiteral("%1 bytes").arg(bytes);
    }
    }
    return value.toString();
}
