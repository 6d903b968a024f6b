#include "commandline.h"

#include <QObject>
#include <cstdlib>
#include <cstring>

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
{
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addOption(spy);
    parser.addOption(dev);
    parser.addOption(path);
    parser.addOption(threshold);
    parser.addOption(source);
}

DisplayNeed displayNeed(int argc, char** argv)
{
    auto isSet = [](const char* name) {
        const char* value = std::getenv(name);
        return value && *value;
    };
    if (isSet("DISPLAY") || isSet("WAYLAND_DISPLAY") || isSet("QT_QPA_PLATFORM"))
        return DisplayNeed::Available;

    static const char* const consoleArguments[]
        = { "--spy", "-h", "--help", "-?", "--help-all", "-v", "--version" };
    for (int i = 1; i < argc; ++i) {
        for (const char* console : consoleArguments) {
            if (std::strcmp(argv[i], console) == 0)
                return DisplayNeed::UseOffscreen;
        }
    }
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
