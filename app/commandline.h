#pragma once

/**
 * @file
 * The command line: its options and the checks of the spy-mode arguments.
 */

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <optional>

class VideoDeviceSystem;

/** The parser with help, version and the program's options, in the order of the help text. */
class CommandLine
{
public:
    CommandLine();

    QCommandLineParser parser;
    const QCommandLineOption spy;
    const QCommandLineOption dev;
    const QCommandLineOption path;
    const QCommandLineOption threshold;
    const QCommandLineOption source;
};

/**
 * What the process should do before any application object exists, judged
 * from the raw arguments and the environment: console actions (help, version,
 * spy mode) need no display and run on Qt's offscreen platform when none is
 * set; the window needs one.
 */
enum class DisplayNeed
{
    Available,
    UseOffscreen,
    Missing
};
DisplayNeed displayNeed(int argc, char** argv);

/** The detection level given as text; nothing when it is not a whole decimal number. */
std::optional<int> parseThresholdLevel(const QString& text);
