// SPDX-License-Identifier: GPL-2.0-or-later
#include "commandline.h"

#include "captureconfig.h"
#include "eventcommand.h"
#include "motionmask.h"

#include <QObject>

#include <cstring>
#include <xcb/xcb.h>

namespace {

// The key's lower bound as text; highest() and byDefault() do the same for the upper bound and the
// default, so help and error messages quote the values the key itself defines rather than copies
// kept here.
QString lowest(const SettingKey& key)
{
    return describeSettingValue(key, key.minimum);
}

QString highest(const SettingKey& key)
{
    return describeSettingValue(key, key.maximum);
}

QString byDefault(const SettingKey& key)
{
    return describeSettingValue(key, key.defaultValue());
}

// Serves --min-area as both its wrong-type and its out-of-range message, so "abc" and "250" get
// the same sentence, with the key's bounds filled in.
QString notAPercentage(const SettingKey& key, const QString& given)
{
    return QObject::tr("Minimum moving area \"%1\" is not a percentage from %2 to %3.")
        .arg(given, lowest(key), highest(key));
}

/** An option that sets a key of the store for one spy run. */
struct SettingOption
{
    SettingId key;
    const char* name;
    const char* valueName;
    /** The help text, given the key for its bounds and default. */
    QString (*description)(const SettingKey& key);
    /**
     * What the console says of a value as given that is not of the key's type,
     * and of one out of its bounds; none: "--name: " and the store's own words.
     */
    QString (*wrongType)(const SettingKey& key, const QString& given) = nullptr;
    // Given the text trimmed by acceptSettingOption(), while wrongType gets the text exactly as
    // typed.
    QString (*outOfRange)(const SettingKey& key, const QString& given) = nullptr;
    /** Registered as the option's default: spy mode's level when none is given. */
    bool defaultRegistered = false;
};

// Looked up by key through settingOption(); every SettingId passed to makeSettingOption() or
// takeSettingOption() must have an entry here. Only --threshold registers its default, and entries
// without their own messages fall back to "--name: " plus the store's words.
const SettingOption settingOptions[] = {
    { SettingId::DetectionThreshold, "threshold", "level",
        [](const SettingKey&) {
            return QObject::tr("Set threshold level for motion detection (use with --spy)");
        },
        [](const SettingKey&, const QString& given) {
            return QObject::tr("Threshold level \"%1\" is not a whole number.").arg(given);
        },
        [](const SettingKey& key, const QString& given) {
            return QObject::tr("Threshold level %1 is out of range; use %2 to %3.")
                .arg(given, lowest(key), highest(key));
        },
        true },
    { SettingId::MinMotionAreaPercent, "min-area", "percent",
        [](const SettingKey& key) {
            return QObject::tr("Least share of the picture that must change to count as motion, "
                               "in percent from %1 to %2; default %3 (use with --spy)")
                .arg(lowest(key), highest(key), byDefault(key));
        },
        notAPercentage, notAPercentage },
    { SettingId::MinMotionFrames, "min-frames", "N",
        [](const SettingKey& key) {
            return QObject::tr("Frames in a row that must show motion before it counts, %1 to %2; "
                               "default %3 (use with --spy)")
                .arg(lowest(key), highest(key), byDefault(key));
        } },
    { SettingId::PreMotionSeconds, "pre-roll", "seconds",
        [](const SettingKey& key) {
            return QObject::tr("Begin motion recordings this many seconds before the motion, %1 "
                               "to %2 (use with --spy)")
                .arg(lowest(key), highest(key));
        } },
    { SettingId::MotionMask, "mask", "file",
        [](const SettingKey&) {
            return QObject::tr("Ignore motion where this picture is black (use with --spy)");
        } },
    { SettingId::OnEventCommand, "on-event", "command",
        [](const SettingKey&) {
            return QObject::tr(
                "Run this command with the path of each saved file (use with --spy)");
        } },
    { SettingId::OnEventTimeout, "on-event-timeout", "seconds",
        [](const SettingKey& key) {
            return QObject::tr("Stop an event command, and what it started, after this many "
                               "seconds, %1 to %2; default %3 (use with --spy)")
                .arg(lowest(key), highest(key), byDefault(key));
        } },
    { SettingId::VideoFormat, "format", "avi|mp4",
        [](const SettingKey& key) {
            return QObject::tr("Record videos as avi (XVID) or mp4 (H.264, plays in browsers and "
                               "phones); default %1 (use with --spy)")
                .arg(key.defaultValue().toString());
        } },
    { SettingId::MaxFolderMb, "max-folder-mb", "MB",
        [](const SettingKey&) {
            return QObject::tr("Remove the oldest saved files beyond this many megabytes, 0 for no "
                               "limit (use with --spy)");
        } },
};

// Linear search in table order, so with a duplicate id the first entry wins; an id with no entry
// ends the process through qFatal rather than returning.
const SettingOption& settingOption(SettingId id)
{
    for (const SettingOption& option : settingOptions) {
        if (option.key == id)
            return option;
    }
    qFatal("no command-line option sets setting %d", static_cast<int>(id));
}

// Only an option with defaultRegistered gets the key's default as the parser's default, so
// parser.value("threshold") yields it when nothing is given; isSet() still reports false then, and
// the other options' values stay empty when not given.
QCommandLineOption makeSettingOption(SettingId id)
{
    const SettingOption& option = settingOption(id);
    const SettingKey& key = settingKey(id);
    return QCommandLineOption(QString::fromLatin1(option.name), option.description(key),
        QString::fromLatin1(option.valueName),
        option.defaultRegistered ? byDefault(key) : QString());
}

} // namespace

// Each setting-backed option takes its name, value name and help from settingOptions through
// makeSettingOption(); the rest are spelled out here.
CommandLine::CommandLine()
    : spy(QStringLiteral("spy"), QObject::tr("Start motion detector in console spy mode "))
    , dev(QStringLiteral("dev"), QObject::tr("Device address (use with --spy)"),
          QStringLiteral("device"), QStringLiteral("/dev/video0"))
    , path(QStringLiteral("path"), QObject::tr("Local path for saving pictures (use with --spy)"),
          QStringLiteral("path"))
    , detectionThreshold(makeSettingOption(SettingId::DetectionThreshold))
    , source(QStringLiteral("source"),
          QObject::tr("Read frames from a video file or stream URL instead of a camera (use "
                      "with --spy)"),
          QStringLiteral("file-or-url"))
    , minMotionAreaPercent(makeSettingOption(SettingId::MinMotionAreaPercent))
    , minMotionFrames(makeSettingOption(SettingId::MinMotionFrames))
    , keepLightChanges(QStringLiteral("keep-light-changes"),
          QObject::tr("Count a change of the whole picture's light as motion (use with --spy)"))
    , preMotionSeconds(makeSettingOption(SettingId::PreMotionSeconds))
    , motionMask(makeSettingOption(SettingId::MotionMask))
    , onEventCommand(makeSettingOption(SettingId::OnEventCommand))
    , onEventTimeout(makeSettingOption(SettingId::OnEventTimeout))
    , maxFolderMb(makeSettingOption(SettingId::MaxFolderMb))
    , videoFormat(makeSettingOption(SettingId::VideoFormat))
    , recordSound(QStringLiteral("sound"),
          QObject::tr("Record sound with mp4 videos, from the default microphone or from the "
                      "PulseAudio source given as --sound=SOURCE (use with --spy)"))
    , cameraControl(QStringLiteral("ctrl"),
          QObject::tr("Set a control of the camera for this run, named as v4l2-ctl names it "
                      "(for example brightness=140); may be given more than once (use with --spy)"),
          QStringLiteral("name=value"))
    , waitForCamera(QStringLiteral("wait-for-camera"),
          QObject::tr("When the camera is unplugged, wait for it to come back instead of ending "
                      "(use with --spy)"))
    , verbose(QStringLiteral("verbose"),
          QObject::tr("Show the messages of Qt, OpenCV and FFmpeg on the console as well"))
{
    parser.addHelpOption();
    parser.addVersionOption();
    // The order of this list is the order of the help text.
    for (const QCommandLineOption* option :
        { &spy, &dev, &path, &detectionThreshold, &source, &minMotionAreaPercent, &minMotionFrames,
            &keepLightChanges, &preMotionSeconds, &motionMask, &onEventCommand, &onEventTimeout,
            &maxFolderMb, &videoFormat, &recordSound, &cameraControl, &waitForCamera, &verbose }) {
        parser.addOption(*option);
        // Records every name of an option that takes a value (such as "dev", "threshold",
        // "on-event"), so takeSoundSource() knows which argument to pass over untouched; flag
        // options such as --spy and --sound are left out.
        if (!option->valueName().isEmpty())
            namesWithValues += option->names();
    }
}

bool CommandLine::parse(const QStringList& arguments)
{
    // Both parse() and process() go through takeSoundSource(), which first clears soundSource, so
    // each call starts from no source.
    return parser.parse(takeSoundSource(arguments));
}

void CommandLine::process(const QCoreApplication& app)
{
    parser.process(takeSoundSource(app.arguments()));
}

// Example: "zav --spy --sound mic1 --dev /dev/video1" leaves "zav --spy --sound --dev /dev/video1"
// with soundSource "mic1"; "--sound=mic1" gives the same. Each --sound overwrites soundSource, so
// in "--sound=a --sound" the last, bare one leaves it empty.
QStringList CommandLine::takeSoundSource(const QStringList& arguments)
{
    // names().constFirst() is "sound", the option's only name, so this is "--sound".
    const QString sound = QLatin1String("--") + recordSound.names().constFirst();
    const QString soundIs = sound + QLatin1Char('=');
    soundSource.clear();
    QStringList left;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        const bool hasNext = i + 1 < arguments.size();
        if (i == 0) {
            // The program's own path.
            left << argument;
        } else if (argument == QLatin1String("--")) {
            // The parser takes nothing after it as an option.
            left << arguments.mid(i);
            // Everything from "--" on is copied as it stands, so a "--sound=x" after it stays a
            // positional argument.
            break;
        } else if (argument.startsWith(soundIs)) {
            left << sound;
            soundSource = argument.mid(soundIs.size());
        } else if (argument == sound) {
            left << sound;
            // A following word counts as the source only if it does not start with '-', so a
            // source that begins with a dash must use the "--sound=SOURCE" form.
            const bool sourceFollows = hasNext && !arguments.at(i + 1).startsWith(QLatin1Char('-'));
            soundSource = sourceFollows ? arguments.at(++i) : QString();
        } else {
            // Any other argument passes through; for a value-taking option written as "--dev
            // /dev/video1" the value is copied with it and skipped, so it is never mistaken for
            // --sound, while "--dev=/dev/video1" carries its value in the same argument.
            left << argument;
            // The parser gives the next argument to such an option whatever it
            // looks like ("--on-event --sound" runs a program named --sound).
            if (argument.startsWith(QLatin1String("--")) && !argument.contains(QLatin1Char('='))
                && namesWithValues.contains(argument.mid(2)) && hasNext)
                left << arguments.at(++i);
        }
    }
    return left;
}

// Uses isSet(), so a registered default is never applied here; callers pre-fill @p value with the
// current setting, which then survives when the option is absent. When an option is repeated,
// parser.value() returns the last value given.
bool CommandLine::takeSettingOption(SettingId id, QVariant* value, QString* error) const
{
    const QString name = QString::fromLatin1(settingOption(id).name);
    if (!parser.isSet(name))
        return true;
    const std::optional<QVariant> accepted = acceptSettingOption(id, parser.value(name), error);
    if (!accepted)
        return false;
    *value = *accepted;
    return true;
}

// Converts and checks @p text as the store does, and picks the message by fault: for example
// "--min-frames abc" has no own wrong-type text, so the error reads "--min-frames: " followed by
// check.problem.
std::optional<QVariant> acceptSettingOption(SettingId id, const QString& text, QString* error)
{
    const SettingOption& option = settingOption(id);
    const SettingKey& key = settingKey(id);
    const SettingCheck check = checkSettingValue(key, text);
    switch (check.fault) {
    case SettingCheck::Fault::None:
        return check.value;
    case SettingCheck::Fault::WrongType:
        if (option.wrongType) {
            *error = option.wrongType(key, text);
            return std::nullopt;
        }
        break;
    case SettingCheck::Fault::OutOfRange:
        if (option.outOfRange) {
            *error = option.outOfRange(key, text.trimmed());
            return std::nullopt;
        }
        break;
    }
    *error = QStringLiteral("--%1: %2").arg(QString::fromLatin1(option.name), check.problem);
    return std::nullopt;
}

// Fails on the first malformed entry, so one bad --ctrl discards all of them; repeated names are
// kept in the order given.
std::optional<QList<ControlValue>> cameraControlOptions(
    const CommandLine& commandLine, QString* error)
{
    QList<ControlValue> values;
    for (const QString& given : commandLine.parser.values(commandLine.cameraControl)) {
        const int equals = given.indexOf(QLatin1Char('='));
        // Computed before the '=' check; when there is no '=' the name is not used, because the
        // check below refuses the entry.
        const QString key = controlKey(given.left(equals));
        if (equals < 0 || key.isEmpty()) {
            *error = QObject::tr("--ctrl \"%1\" is not name=value, such as brightness=140.")
                         .arg(given);
            return std::nullopt;
        }
        // The value is trimmed, so "contrast= 5" is accepted as 5; toLongLong() refuses anything
        // else that is not a whole number.
        const QString number = given.mid(equals + 1).trimmed();
        bool ok = false;
        const qint64 value = number.toLongLong(&ok);
        if (!ok) {
            *error = QObject::tr("--ctrl %1: \"%2\" is not a whole number.").arg(key, number);
            return std::nullopt;
        }
        values.append({ key, value });
    }
    return values;
}

// An exact match only, so "--verbose=1" is not taken.
bool verboseRequested(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            return true;
    }
    return false;
}

bool x11DisplayReachable(const QByteArray& name)
{
    // Qt aborts the process when its X11 platform cannot connect; asking first
    // lets the program say what is wrong instead.
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(name.constData(), &screen);
    // The connection is closed once this answer is known, so the probe leaves nothing open for Qt.
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reachable;
}

// Console arguments are matched exactly anywhere after the program path, so "zav --dev /dev/video1
// --spy" is Console. Only when none is present does the environment decide: a set QT_QPA_PLATFORM
// or WAYLAND_DISPLAY counts as Available without probing, and DISPLAY counts only if @p reachable
// says it answers.
DisplayNeed displayNeed(
    int argc, char** argv, const std::function<bool(const QByteArray&)>& reachable)
{
    static const char* const consoleArguments[]
        = { "--spy", "-h", "--help", "-?", "--help-all", "-v", "--version" };
    for (int i = 1; i < argc; ++i) {
        for (const char* console : consoleArguments) {
            if (std::strcmp(argv[i], console) == 0)
                return DisplayNeed::Console;
        }
    }

    auto value = [](const char* name) { return qgetenv(name); };
    // A chosen platform or a Wayland session is taken at its word.
    if (!value("QT_QPA_PLATFORM").isEmpty() || !value("WAYLAND_DISPLAY").isEmpty())
        return DisplayNeed::Available;
    const QByteArray display = value("DISPLAY");
    if (!display.isEmpty() && reachable(display))
        return DisplayNeed::Available;
    return DisplayNeed::Missing;
}

// Every option is checked before config changes, so a refused value leaves config as it was; a
// mask that fails to load or a refused command is found later, after other fields have already
// been set.
bool applySpyCaptureOptions(const CommandLine& commandLine, CaptureConfig& config,
    const QString& storedMaskProblem, QString* error)
{
    // Pre-filled from config so an option that is not given keeps the stored value through the
    // toInt() below; motionMask and videoFormat start invalid, so isValid() tells whether they
    // were given.
    QVariant minMotionFrames = config.minMotionFrames;
    QVariant preMotionSeconds = config.preMotionSeconds;
    QVariant maxFolderMb = config.maxFolderMb;
    QVariant motionMask;
    QVariant onEventCommand = config.onEventCommand;
    QVariant videoFormat;
    QVariant onEventTimeout = config.onEventTimeout;
    if (!commandLine.takeSettingOption(SettingId::MinMotionFrames, &minMotionFrames, error)
        || !commandLine.takeSettingOption(SettingId::PreMotionSeconds, &preMotionSeconds, error)
        || !commandLine.takeSettingOption(SettingId::VideoFormat, &videoFormat, error)
        || !commandLine.takeSettingOption(SettingId::MaxFolderMb, &maxFolderMb, error)
        || !commandLine.takeSettingOption(SettingId::MotionMask, &motionMask, error)
        || !commandLine.takeSettingOption(SettingId::OnEventCommand, &onEventCommand, error)
        || !commandLine.takeSettingOption(SettingId::OnEventTimeout, &onEventTimeout, error))
        return false;
    config.onEventTimeout = onEventTimeout.toInt();
    config.minMotionFrames = minMotionFrames.toInt();
    if (commandLine.parser.isSet(commandLine.keepLightChanges))
        config.ignoreLightChanges = false;
    config.preMotionSeconds = preMotionSeconds.toInt();
    config.maxFolderMb = maxFolderMb.toInt();
    if (videoFormat.isValid())
        config.videoFormat = videoFormatFromName(videoFormat.toString());

    // A given --mask replaces the stored mask even when empty, which turns masking off; the stored
    // mask's problem is reported only when no --mask replaces it.
    if (motionMask.isValid()) {
        const QString path = motionMask.toString();
        config.motionMask = QImage();
        config.motionMaskPath.clear();
        if (!path.isEmpty()) {
            if (!loadMotionMask(path, &config.motionMask, error))
                return false;
            config.motionMaskPath = path;
        }
    } else if (!storedMaskProblem.isEmpty()) {
        *error = storedMaskProblem;
        return false;
    }

    config.onEventCommand = onEventCommand.toString();
    // Checked whether the command came from --on-event or from the store, but only when it is not
    // empty.
    if (!config.onEventCommand.isEmpty() && !EventCommand::check(config.onEventCommand, error))
        return false;
    return true;
}

// An empty result means there is no warning; for AVI the run continues with recordSound set and
// this sentence for the console.
QString applySoundOption(const CommandLine& commandLine, CaptureConfig& config)
{
    if (!commandLine.parser.isSet(commandLine.recordSound))
        return QString();
    // Set as given, as the store keeps it under AVI too; the session records
    // sound only where the format can carry it.
    config.recordSound = true;
    config.soundSource = commandLine.soundSource;
    if (config.videoFormat == CaptureConfig::VideoFormat::Mp4)
        return QString();
    return QObject::tr(
        "Sound is recorded in MP4 only; recording without sound (add --format mp4 to record it).");
}
