// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The command line: its options and the checks of the spy-mode arguments.
 */

#include "cameracontrols.h"
#include "settingkey.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>

class QCoreApplication;
struct CaptureConfig;

/** Whether the X11 display @p name can be connected to. */
bool x11DisplayReachable(const QByteArray& name);

/**
 * The parser with help, version and the program's options, in the order of the help text.
 *
 * Options that set a key of the store for a spy run (--threshold sets
 * "detection_threshold", --min-area "min_motion_area_percent", --min-frames
 * "min_motion_frames", --pre-roll
 * "pre_motion_seconds", --mask "motion_mask", --on-event "on_event_command",
 * --on-event-timeout "on_event_timeout", --max-folder-mb "max_folder_mb",
 * --format "video_format") are named after the key here; their values are
 * checked as the store checks the key, and the numbers in their help are the
 * key's bounds and default.
 */
class CommandLine
{
public:
    CommandLine();

    /**
     * Parses @p arguments (the program first) as QCommandLineParser::parse()
     * does, once the source given with --sound is taken out of them (see
     * recordSound). False when the parser refuses them; parser.errorText() says why.
     */
    bool parse(const QStringList& arguments);
    /**
     * The same with the application's arguments, as QCommandLineParser::process()
     * does: help and version print and end the process, and so does a refused argument.
     */
    void process(const QCoreApplication& app);

    /**
     * Puts the value given for the option that sets @p id into @p value,
     * checked by acceptSettingOption(); leaves @p value alone when the option
     * is not given. False with a sentence in @p error when the value is refused.
     */
    bool takeSettingOption(SettingId id, QVariant* value, QString* error) const;

    QCommandLineParser parser;
    const QCommandLineOption spy;
    const QCommandLineOption dev;
    const QCommandLineOption path;
    const QCommandLineOption detectionThreshold;
    const QCommandLineOption source;
    const QCommandLineOption minMotionAreaPercent;
    const QCommandLineOption minMotionFrames;
    /** Turns "ignore_light_changes" off for the run. */
    const QCommandLineOption keepLightChanges;
    const QCommandLineOption preMotionSeconds;
    const QCommandLineOption motionMask;
    const QCommandLineOption onEventCommand;
    const QCommandLineOption onEventTimeout;
    const QCommandLineOption maxFolderMb;
    const QCommandLineOption videoFormat;
    /**
     * Turns "record_sound" on for the run, with an optional source, which
     * QCommandLineParser cannot express: parse() takes the source out of the
     * arguments into soundSource and leaves the parser a plain --sound.
     * "--sound=SOURCE" names the source; so does "--sound SOURCE" when SOURCE
     * does not begin with a dash (the program takes no other arguments, so a
     * word after --sound can only be its source); a bare "--sound", before
     * another option or at the end, means the desktop's default microphone.
     * When given more than once the last counts.
     */
    const QCommandLineOption recordSound;
    /** The source of the last --sound: "sound_source" for the run; empty for the default. */
    QString soundSource;
    const QCommandLineOption cameraControl;
    const QCommandLineOption waitForCamera;
    const QCommandLineOption verbose;

private:
    /** @p arguments with the source of each --sound taken out into soundSource. */
    QStringList takeSoundSource(const QStringList& arguments);

    /** The names of the options that take a value, such as "dev". */
    QStringList namesWithValues;
};

/**
 * The camera control values given with --ctrl, in their order: "name=value",
 * the name as v4l2-ctl shows it (other spellings of it, such as "Brightness",
 * are taken as that), the value a whole number. Nothing when one is not of
 * that form, and @p error says which, in a sentence for the console.
 */
std::optional<QList<ControlValue>> cameraControlOptions(
    const CommandLine& commandLine, QString* error);

/**
 * @p text, given for the option that sets @p id, converted to the key's type
 * and checked against its bounds; nothing when refused, and @p error says why
 * in a sentence for the console.
 */
std::optional<QVariant> acceptSettingOption(SettingId id, const QString& text, QString* error);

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

/**
 * Applies --min-frames, --keep-light-changes, --pre-roll, --max-folder-mb, --mask,
 * --on-event and --on-event-timeout to @p config,
 * which was built from the settings: an option given replaces the stored
 * value (an empty --mask or --on-event turns the stored one off). Values are
 * checked by acceptSettingOption(), the mask in use is read, and the event
 * command in use must name a program that can be run.
 * @p storedMaskProblem is what reading the stored mask reported; it counts
 * unless --mask replaces that mask. False with a sentence in @p error when a
 * value is refused.
 */
bool applySpyCaptureOptions(const CommandLine& commandLine, CaptureConfig& config,
    const QString& storedMaskProblem, QString* error);

/**
 * Applies --sound to @p config: sound on, from the source given or the
 * default microphone. @p config's format must be the run's own (after
 * applySpyCaptureOptions()): an AVI carries no sound, and the run goes on
 * without it after the returned warning for the console. Empty otherwise.
 */
QString applySoundOption(const CommandLine& commandLine, CaptureConfig& config);
