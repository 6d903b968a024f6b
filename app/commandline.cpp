#include "commandline.h"

#include <QObject>
#include <captureconfig.h>
#include <cstring>
#include <eventcommand.h>
#include <motionmask.h>
#include <settingkey.h>
#include <xcb/xcb.h>

CommandLine::CommandLine()
    : spy(QStringLiteral("spy"), QObject::tr("Start motion detector in console spy mode "))
    , dev(QStringLiteral("dev"), QObject::tr("Device address (use with --spy)"),
          QStringLiteral("device"), QStringLiteral("/dev/video0"))
    , path(QStringLiteral("path"), QObject::tr("Local path for saving pictures (use with --spy)"),
          QStringLiteral("path"))
    , threshold(QStringLiteral("threshold"),
          QObject::tr("Set threshold level for motion detection (use with --spy)"),
          QStringLiteral("level"), QStringLiteral("30"))
    , source(QStringLiteral("source"),
          QObject::tr("Read frames from a video file or stream URL instead of a camera (use "
                      "with --spy)"),
          QStringLiteral("file-or-url"))
    , minArea(QStringLiteral("min-area"),
          QObject::tr("Least share of the picture that must change to count as motion, in "
                      "percent from 0.1 to 100; default 5 (use with --spy)"),
          QStringLiteral("percent"))
    , preRoll(QStringLiteral("pre-roll"),
          QObject::tr("Begin motion recordings this many seconds before the motion, 0 to 10 "
                      "(use with --spy)"),
          QStringLiteral("seconds"))
    , mask(QStringLiteral("mask"),
          QObject::tr("Ignore motion where this picture is black (use with --spy)"),
          QStringLiteral("file"))
    , onEvent(QStringLiteral("on-event"),
          QObject::tr("Run this command with the path of each saved file (use with --spy)"),
          QStringLiteral("command"))
    , maxFolderMb(QStringLiteral("max-folder-mb"),
          QObject::tr("Remove the oldest saved files beyond this many megabytes, 0 for no "
                      "limit (use with --spy)"),
          QStringLiteral("MB"))
    , verbose(QStringLiteral("verbose"),
          QObject::tr("Show the messages of Qt, OpenCV and FFmpeg on the console as well"))
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(spy);
    parser.addOption(dev);
    parser.addOption(path);
    parser.addOption(threshold);
    parser.addOption(source);
    parser.addOption(minArea);
    parser.addOption(preRoll);
    parser.addOption(mask);
    parser.addOption(onEvent);
    parser.addOption(maxFolderMb);
    parser.addOption(verbose);
}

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
    const bool reachable = connection && xcb_connection_has_error(connection) == 0;
    if (connection)
        xcb_disconnect(connection);
    return reachable;
}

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

std::optional<int> parseThresholdLevel(const QString& text)
{
    bool ok = false;
    const int level = text.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return level;
}

namespace {

/** The value of @p option checked against the key @p id, into @p value when given. */
bool wholeOption(const QCommandLineParser& parser, const QCommandLineOption& option, SettingId id,
    int* value, QString* error)
{
    if (!parser.isSet(option))
        return true;
    const SettingCheck check = checkSettingValue(settingKey(id), parser.value(option));
    if (!check.ok()) {
        *error = QStringLiteral("--%1: %2").arg(option.names().first(), check.problem);
        return false;
    }
    *value = check.value.toInt();
    return true;
}

} // namespace

bool applySpyCaptureOptions(const CommandLine& commandLine, CaptureConfig& config,
    const QString& storedMaskProblem, QString* error)
{
    const QCommandLineParser& parser = commandLine.parser;
    QString problem;
    if (!wholeOption(parser, commandLine.preRoll, SettingId::PreMotionSeconds,
            &config.preMotionSeconds, &problem)
        || !wholeOption(parser, commandLine.maxFolderMb, SettingId::MaxFolderMb,
            &config.maxFolderMb, &problem)) {
        *error = problem;
        return false;
    }

    if (parser.isSet(commandLine.mask)) {
        const QString path = parser.value(commandLine.mask);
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

    if (parser.isSet(commandLine.onEvent))
        config.onEventCommand = parser.value(commandLine.onEvent);
    if (!config.onEventCommand.isEmpty() && !EventCommand::check(config.onEventCommand, error))
        return false;
    return true;
}

std::optional<int> acceptThresholdLevel(const QString& text, QString* problem)
{
    const std::optional<int> level = parseThresholdLevel(text);
    if (!level) {
        *problem = QObject::tr("Threshold level \"%1\" is not a whole number.").arg(text);
        return std::nullopt;
    }
    // The same limits as the motion dialog's slider and the settings file.
    if (!settingInRange(SettingId::DetectionThreshold, *level)) {
        const SettingKey& key = settingKey(SettingId::DetectionThreshold);
        *problem = QObject::tr("Threshold level %1 is out of range; use %2 to %3.")
                       .arg(*level)
                       .arg(key.minimum.toInt())
                       .arg(key.maximum.toInt());
        return std::nullopt;
    }
    return level;
}
