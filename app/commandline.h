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
struct CaptureConfig;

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
    const QCommandLineOption minArea;
    const QCommandLineOption preRoll;
    const QCommandLineOption mask;
    const QCommandLineOption onEvent;
    const QCommandLineOption maxFolderMb;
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
 * Applies --pre-roll, --max-folder-mb, --mask and --on-event to @p config,
 * which was built from the settings: an option given replaces the stored
 * value (an empty --mask or --on-event turns the stored one off). Values are
 * checked as the settings store checks them, the mask in use is read, and the
 * event command in use must name a program that can be run.
 * @p storedMaskProblem is what reading the stored mask reported; it counts
 * unless --mask replaces that mask. False with a sentence in @p error when a
 * value is refused.
 */
bool applySpyCaptureOptions(const CommandLine& commandLine, CaptureConfig& config,
    const QString& storedMaskProblem, QString* error);

/**
 * The detection level given as text when it is a whole number in the range of
 * the settings' detection threshold; otherwise nothing, and @p problem says
 * why in a sentence for the console.
 */
std::optional<int> acceptThresholdLevel(const QString& text, QString* problem);
