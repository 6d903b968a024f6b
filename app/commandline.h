#pragma once

/**
 * @file
 * The command line: its options and the checks of the spy-mode arguments.
 */

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <functional>
#include <optional>

class VideoDeviceSystem;

/** Whether the X11 display @p name can be connected to. */
bool x11DisplayReachable(const QByteArray& name);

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
    const QCommandLineOption verbose;
};

/**
 * Whether --verbose is among the raw arguments; asked before any application
 * object exists, since the libraries may talk as soon as they start.
 */
bool verboseRequested(int argc, char** argv);

/**
 * What the process needs before any application object exists, judged from
 * the raw arguments and the environment. Console actions (help, version, spy
 * mode) never need a display and always run on Qt's offscreen platform, so a
 * console watcher over ssh or under a service manager cannot be stopped by a
 * display that is missing or gone. The window needs a display it can reach.
 */
enum class DisplayNeed
{
    Console,
    Available,
    Missing
};
/**
 * @p reachable tells whether an X11 display name (the value of DISPLAY) answers;
 * by default it connects to it.
 */
DisplayNeed displayNeed(int argc, char** argv,
    const std::function<bool(const QByteArray&)>& reachable = x11DisplayReachable);

/** The detection level given as text; nothing when it is not a whole decimal number. */
std::optional<int> parseThresholdLevel(const QString& text);

/**
 * The detection level given as text when it is a whole number in the range of
 * the settings' detection threshold; otherwise nothing, and @p problem says
 * why in a sentence for the console.
 */
std::optional<int> acceptThresholdLevel(const QString& text, QString* problem);
