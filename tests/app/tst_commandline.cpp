// SPDX-License-Identifier: GPL-2.0-or-later
#include "captureconfig.h"
#include "commandline.h"

#include <QtTest>

#include <QTemporaryDir>

// Registers the enum with the meta-type system, which QTest::addColumn and QFETCH need to carry
// it.
Q_DECLARE_METATYPE(CaptureConfig::VideoFormat)

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void thresholdLevel_data();
    void thresholdLevel();
    void settingOptionsTakeTheKeysNumbers();
    void displayNeed_data();
    void displayNeed();
    void spyCaptureOptions_data();
    void spyCaptureOptions();
    void videoFormatOption_data();
    void videoFormatOption();
    void soundOption_data();
    void soundOption();
    void cameraControls_data();
    void cameraControls();
    void spyDetectionOptions_data();
    void spyDetectionOptions();

private:
    // One folder shared by every row of every test in this class; the mask picture is made in it
    // once and reused.
    QTemporaryDir files;
};

void TestCommandLine::thresholdLevel_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("problem");
    // The expected messages are built from these two patterns, so each row supplies only the value
    // it shows.
    const QString notWhole = QStringLiteral("Threshold level \"%1\" is not a whole number.");
    const QString outside = QStringLiteral("Threshold level %1 is out of range; use 1 to 254.");
    QTest::newRow("default level") << QStringLiteral("30") << true << 30 << QString();
    QTest::newRow("lowest level") << QStringLiteral("1") << true << 1 << QString();
    QTest::newRow("highest level") << QStringLiteral("254") << true << 254 << QString();
    // 0 counts sensor noise as motion, 255 can never be exceeded.
    QTest::newRow("zero") << QStringLiteral("0") << false << 0 << outside.arg(0);
    // A sign is parsed, and only the range check refuses -5, so it gets the range message rather
    // than the whole-number one.
    QTest::newRow("negative") << QStringLiteral("-5") << false << 0 << outside.arg(-5);
    QTest::newRow("255") << QStringLiteral("255") << false << 0 << outside.arg(255);
    QTest::newRow("above the slider range")
        << QStringLiteral("300") << false << 0 << outside.arg(300);
    QTest::newRow("word") << QStringLiteral("abc") << false << 0
                          << notWhole.arg(QStringLiteral("abc"));
    QTest::newRow("fraction") << QStringLiteral("2.5") << false << 0
                              << notWhole.arg(QStringLiteral("2.5"));
    QTest::newRow("trailing letters")
        << QStringLiteral("30x") << false << 0 << notWhole.arg(QStringLiteral("30x"));
    // "0x10" is refused as not whole: only plain decimal digits are taken, with no base prefix.
    QTest::newRow("hexadecimal") << QStringLiteral("0x10") << false << 0
                                 << notWhole.arg(QStringLiteral("0x10"));
    QTest::newRow("empty") << QString() << false << 0 << notWhole.arg(QString());
}

void TestCommandLine::thresholdLevel()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, level);
    QFETCH(QString, problem);
    QString said;
    // A value comes back only when the text is valid. said is compared in every row, so success
    // must also leave it empty.
    const std::optional<QVariant> accepted
        = acceptSettingOption(SettingId::DetectionThreshold, text, &said);
    QCOMPARE(accepted.has_value(), valid);
    if (valid)
        QCOMPARE(accepted->toInt(), level);
    QCOMPARE(said, problem);
}

void TestCommandLine::settingOptionsTakeTheKeysNumbers()
{
    const CommandLine commandLine;
    // Spy mode's level when none is given is the key's default.
    QCOMPARE(commandLine.detectionThreshold.defaultValues(), QStringList { QStringLiteral("30") });
    // The help texts are compared whole, so changing the range or default of one of these options
    // means changing the expected text here too.
    QCOMPARE(commandLine.minMotionAreaPercent.description(),
        QStringLiteral("Least share of the picture that must change to count as motion, in "
                       "percent from 0.1 to 100; default 5 (use with --spy)"));
    QCOMPARE(commandLine.minMotionFrames.description(),
        QStringLiteral("Frames in a row that must show motion before it counts, 1 to 50; default "
                       "1 (use with --spy)"));
    QCOMPARE(commandLine.preMotionSeconds.description(),
        QStringLiteral("Begin motion recordings this many seconds before the motion, 0 to 10 (use "
                       "with --spy)"));
}

void TestCommandLine::displayNeed_data()
{
    QTest::addColumn<QByteArray>("display");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<QByteArray>("platform");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("need");
    // An empty value makes the set lambda below unset the variable rather than set it to "".
    const QByteArray none;
    // ":99" is used together with reachable false to stand for a display whose server does not
    // answer.
    const QByteArray gone(":99");
    QTest::newRow("window on X11")
        << QByteArray(":0") << true << none << QStringList() << int(DisplayNeed::Available);
    QTest::newRow("window on an X11 display that does not answer")
        << gone << false << none << QStringList() << int(DisplayNeed::Missing);
    // A platform given in QT_QPA_PLATFORM counts as available without any display being asked,
    // even though DISPLAY is unset.
    QTest::newRow("window with a chosen platform")
        << none << false << QByteArray("offscreen") << QStringList() << int(DisplayNeed::Available);
    QTest::newRow("window without display")
        << none << false << none << QStringList() << int(DisplayNeed::Missing);
    QTest::newRow("help without display")
        << none << false << none << QStringList { QStringLiteral("--help") }
        << int(DisplayNeed::Console);
    QTest::newRow("version on a display that does not answer")
        << gone << false << none << QStringList { QStringLiteral("-v") }
        << int(DisplayNeed::Console);
    QTest::newRow("spy on a display that does not answer")
        << gone << false << none
        << QStringList { QStringLiteral("--path"), QStringLiteral("/tmp"), QStringLiteral("--spy") }
        << int(DisplayNeed::Console);
    // A spy run needs only the console, even where a working display is there.
    QTest::newRow("spy with a working display still needs none")
        << QByteArray(":0") << true << none << QStringList { QStringLiteral("--spy") }
        << int(DisplayNeed::Console);
    // "--spyfolder" is the value of --path here, so it is not read as --spy; with no display, the
    // window run is Missing.
    QTest::newRow("spy option value is not the flag")
        << none << false << none
        << QStringList { QStringLiteral("--path"), QStringLiteral("--spyfolder") }
        << int(DisplayNeed::Missing);
}

void TestCommandLine::displayNeed()
{
    QFETCH(QByteArray, display);
    QFETCH(bool, reachable);
    QFETCH(QByteArray, platform);
    QFETCH(QStringList, arguments);
    QFETCH(int, need);

    // The three variables are saved and restored before the comparisons. A failing QCOMPARE
    // returns from the function, and restoring afterwards would then leave later rows with changed
    // variables.
    const QByteArray savedDisplay = qgetenv("DISPLAY");
    const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray savedPlatform = qgetenv("QT_QPA_PLATFORM");
    auto set = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", QByteArray());
    set("QT_QPA_PLATFORM", platform);

    // argv points into these byte arrays, so storage must outlive the displayNeed() call. The
    // first entry plays the program name as argv[0].
    QList<QByteArray> storage { QByteArrayLiteral("zav-videocamera") };
    for (const QString& argument : arguments)
        storage.append(argument.toLocal8Bit());
    std::vector<char*> argv;
    // A non-const reference makes data() give a writable char*, as a char** argv needs.
    for (QByteArray& argument : storage)
        argv.push_back(argument.data());
    QByteArray asked;
    const DisplayNeed result
        = ::displayNeed(int(argv.size()), argv.data(), [&asked, reachable](const QByteArray& name) {
              asked = name;
              return reachable;
          });

    set("DISPLAY", savedDisplay);
    set("WAYLAND_DISPLAY", savedWayland);
    set("QT_QPA_PLATFORM", savedPlatform);
    QCOMPARE(int(result), need);
    // Only a window run with DISPLAY set asks the display.
    if (need != int(DisplayNeed::Console) && platform.isEmpty() && !display.isEmpty())
        QCOMPARE(asked, display);
    else
        QVERIFY(asked.isEmpty());
}

void TestCommandLine::spyCaptureOptions_data()
{
    // The configuration comes from the settings with pre-roll 3, limit 7 MB,
    // the command "sh -c true" and no mask; "MASK" stands for a readable mask.
    QTest::addColumn<QStringList>("arguments");
    // The message the stored mask produced when the settings were read. applySpyCaptureOptions
    // reports it when no --mask replaces it.
    QTest::addColumn<QString>("storedMaskProblem");
    QTest::addColumn<QString>("error"); // empty: accepted; %1 is the temporary folder
    QTest::addColumn<int>("preRoll");
    QTest::addColumn<int>("maxMb");
    QTest::addColumn<bool>("masked");
    QTest::addColumn<QString>("command");

    const QString sh = QStringLiteral("sh -c true");
    const QString storedProblem = QStringLiteral("Cannot use the motion mask \"/m.png\": gone");
    QTest::newRow("nothing given: the stored values")
        << QStringList() << QString() << QString() << 3 << 7 << false << sh;
    QTest::newRow("highest pre-roll, no limit")
        << QStringList { "--pre-roll", "10", "--max-folder-mb", "0" } << QString() << QString()
        << 10 << 0 << false << sh;
    // Rows that are refused still list the stored values, but the test returns before comparing
    // fields after a refusal.
    QTest::newRow("pre-roll above 10")
        << QStringList { "--pre-roll", "11" } << QString()
        << "--pre-roll: 11 is not between 0 and 10" << 3 << 7 << false << sh;
    QTest::newRow("negative pre-roll")
        << QStringList { "--pre-roll", "-1" } << QString()
        << "--pre-roll: -1 is not between 0 and 10" << 3 << 7 << false << sh;
    QTest::newRow("limit with a fraction")
        << QStringList { "--max-folder-mb", "1.5" } << QString()
        << "--max-folder-mb: \"1.5\" is not a whole number" << 3 << 7 << false << sh;
    QTest::newRow("a readable mask")
        << QStringList { "--mask", "MASK" } << QString() << QString() << 3 << 7 << true << sh;
    // "%1" becomes the temporary folder. The reason is the system's text for a missing file.
    QTest::newRow("a missing mask is named")
        << QStringList { "--mask", "%1/missing.png" } << QString()
        << "Cannot use the motion mask \"%1/missing.png\": No such file or directory" << 3 << 7
        << false << sh;
    // Without --mask, the stored mask's problem becomes the error, and the options are refused.
    QTest::newRow("an unreadable stored mask")
        << QStringList() << storedProblem << storedProblem << 3 << 7 << false << sh;
    QTest::newRow("--mask replaces an unreadable stored mask")
        << QStringList { "--mask", "MASK" } << storedProblem << QString() << 3 << 7 << true << sh;
    // An empty --mask drops the stored mask and its problem alike, so the run is accepted without
    // a mask.
    QTest::newRow("an empty --mask turns the stored one off")
        << QStringList { "--mask", "" } << storedProblem << QString() << 3 << 7 << false << sh;
    QTest::newRow("another command")
        << QStringList { "--on-event", "/bin/sh -c 'exit 0'" } << QString() << QString() << 3 << 7
        << false << "/bin/sh -c 'exit 0'";
    // Only the program, the command's first word, is checked for existence; the message names both
    // the whole command and that path.
    QTest::newRow("a command whose program is missing")
        << QStringList { "--on-event", "%1/notify --all" } << QString()
        << "Cannot run the event command \"%1/notify --all\": %1/notify does not exist" << 3 << 7
        << false << sh;
    QTest::newRow("no time at all for the command")
        << QStringList { "--on-event-timeout", "0" } << QString()
        << "--on-event-timeout: 0 is not between 1 and 86400" << 3 << 7 << false << sh;
    // An empty --on-event leaves an empty command in place of the stored "sh -c true".
    QTest::newRow("an empty --on-event turns the stored one off") << QStringList { "--on-event",
        "" } << QString() << QString() << 3 << 7 << false << QString();
}

void TestCommandLine::spyCaptureOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, storedMaskProblem);
    QFETCH(QString, error);
    QFETCH(int, preRoll);
    QFETCH(int, maxMb);
    QFETCH(bool, masked);
    QFETCH(QString, command);

    QVERIFY(files.isValid());
    const QString mask = files.filePath(QStringLiteral("mask.png"));
    // Created only on the first row that gets here, since the folder is shared; a 16x12 picture
    // filled with white.
    if (!QFile::exists(mask)) {
        QImage picture(16, 12, QImage::Format_Grayscale8);
        picture.fill(255);
        QVERIFY(picture.save(mask));
    }
    // "MASK" and "%1" in the arguments and the error become real paths, so the rows can be written
    // without knowing the temporary folder.
    arguments.replaceInStrings(QStringLiteral("MASK"), mask);
    arguments.replaceInStrings(QStringLiteral("%1"), files.path());
    error.replace(QStringLiteral("%1"), files.path());

    CommandLine commandLine;
    // parse() must succeed for every row, refused ones included: ranges, masks and commands are
    // checked only by applySpyCaptureOptions.
    QVERIFY(commandLine.parse(
        QStringList { QStringLiteral("zav-videocamera"), QStringLiteral("--spy") } + arguments));
    CaptureConfig config;
    // The stored configuration described at the top of the data function.
    config.preMotionSeconds = 3;
    config.maxFolderMb = 7;
    config.onEventCommand = QStringLiteral("sh -c true");
    QString reported;
    const bool accepted = applySpyCaptureOptions(commandLine, config, storedMaskProblem, &reported);

    QCOMPARE(reported, error);
    // Accepted exactly when no error text was reported.
    QCOMPARE(accepted, error.isEmpty());
    // Fields are not compared after a refusal.
    if (!accepted)
        return;
    QCOMPARE(config.preMotionSeconds, preRoll);
    QCOMPARE(config.maxFolderMb, maxMb);
    // masked means a loaded, non-null mask image, with its path recorded; otherwise the path is
    // empty.
    QCOMPARE(!config.motionMask.isNull(), masked);
    QCOMPARE(config.motionMaskPath, masked ? mask : QString());
    QCOMPARE(config.onEventCommand, command);
}

void TestCommandLine::videoFormatOption_data()
{
    // The stored format is mp4.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::addColumn<CaptureConfig::VideoFormat>("format");
    using Format = CaptureConfig::VideoFormat;
    QTest::newRow("not given: the stored one") << QStringList() << QString() << Format::Mp4;
    QTest::newRow("avi") << QStringList { "--format", "avi" } << QString() << Format::Avi;
    QTest::newRow("mp4") << QStringList { "--format", "mp4" } << QString() << Format::Mp4;
    // A container outside the list is refused, and the stored Mp4 stays.
    QTest::newRow("another container")
        << QStringList { "--format", "mkv" } << "--format: \"mkv\" is not one of \"avi\", \"mp4\""
        << Format::Mp4;
}

void TestCommandLine::videoFormatOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    QFETCH(CaptureConfig::VideoFormat, format);
    CommandLine commandLine;
    QVERIFY(commandLine.parse(
        QStringList { QStringLiteral("zav-videocamera"), QStringLiteral("--spy") } + arguments));
    CaptureConfig config;
    config.videoFormat = CaptureConfig::VideoFormat::Mp4;
    QString reported;
    // Returns false on a refusal; the format compared below must then still be the stored one.
    QCOMPARE(applySpyCaptureOptions(commandLine, config, QString(), &reported), error.isEmpty());
    QCOMPARE(reported, error);
    QCOMPARE(config.videoFormat, format);
}

void TestCommandLine::soundOption_data()
{
    // Stored: no sound, from a source of its own; the format is given per row.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<CaptureConfig::VideoFormat>("storedFormat");
    QTest::addColumn<bool>("sound");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("path"); // what --path was given, when it was
    using Format = CaptureConfig::VideoFormat;
    const QString stored = QStringLiteral("alsa_input.stored");
    const QString usb = QStringLiteral("alsa_input.usb-cam.analog-stereo");
    const QString mp4Only = QStringLiteral(
        "Sound is recorded in MP4 only; recording without sound (add --format mp4 to record it).");

    QTest::newRow("not given: the stored choice")
        << QStringList() << Format::Mp4 << false << stored << QString() << QString();
    QTest::newRow("alone: the default microphone")
        << QStringList { "--sound" } << Format::Mp4 << true << QString() << QString() << QString();
    QTest::newRow("named after =")
        << QStringList { "--sound=" + usb } << Format::Mp4 << true << usb << QString() << QString();
    QTest::newRow("empty after =: the default microphone")
        << QStringList { "--sound=" } << Format::Mp4 << true << QString() << QString() << QString();
    // A word after --sound that is not an option becomes its source, and the options after that
    // word are still read.
    QTest::newRow("named by the next word, options after it still read")
        << QStringList { "--sound", usb, "--path", "/srv/spy" } << Format::Mp4 << true << usb
        << QString() << "/srv/spy";
    QTest::newRow("an option after it is no source")
        << QStringList { "--sound", "--path", "/srv/spy" } << Format::Mp4 << true << QString()
        << QString() << "/srv/spy";
    // "--sound=x" is consumed as the value of --path, so sound stays as stored and the path shows
    // the text as given.
    QTest::newRow("the value of another option is left as given")
        << QStringList { "--path", "--sound=x" } << Format::Mp4 << false << stored << QString()
        << "--sound=x";
    // After "--", "--sound" is a plain argument and turns nothing on.
    QTest::newRow("after --, nothing is an option")
        << QStringList { "--", "--sound", usb } << Format::Mp4 << false << stored << QString()
        << QString();
    // The later bare --sound wins and clears the source named before it.
    QTest::newRow("the last one counts")
        << QStringList { "--sound=" + usb, "--sound" } << Format::Mp4 << true << QString()
        << QString() << QString();
    // With avi, sound stays chosen as given, and only the returned warning tells the user that it
    // will not be recorded.
    QTest::newRow("with --format avi: a warning, the choice kept as given")
        << QStringList { "--format", "avi", "--sound" } << Format::Mp4 << true << QString()
        << mp4Only << QString();
    QTest::newRow("with avi stored: a warning")
        << QStringList { "--sound=" + usb } << Format::Avi << true << usb << mp4Only << QString();
    QTest::newRow("with --format mp4 over a stored avi")
        << QStringList { "--sound", usb, "--format", "mp4" } << Format::Avi << true << usb
        << QString() << QString();
}

void TestCommandLine::soundOption()
{
    QFETCH(QStringList, arguments);
    QFETCH(CaptureConfig::VideoFormat, storedFormat);
    QFETCH(bool, sound);
    QFETCH(QString, source);
    QFETCH(QString, warning);
    QFETCH(QString, path);

    CommandLine commandLine;
    // On failure, the parser's own error text is printed with the failure.
    QVERIFY2(
        commandLine.parse(
            QStringList { QStringLiteral("zav-videocamera"), QStringLiteral("--spy") } + arguments),
        qPrintable(commandLine.parser.errorText()));
    // The path column is empty where no --path was given, because value() then returns an empty
    // string.
    QCOMPARE(commandLine.parser.value(commandLine.path), path);
    // Only a --sound the parser reads as one gives up the word after it.
    QCOMPARE(commandLine.soundSource, sound ? source : QString());
    CaptureConfig config;
    config.videoFormat = storedFormat;
    // A stored source is set, so rows without --sound can show it kept.
    config.soundSource = QStringLiteral("alsa_input.stored");
    QString reported;
    // Applied first because applySoundOption reads the format from the configuration: in the
    // "--format avi" row, the stored format is Mp4, yet the warning is expected.
    QVERIFY(applySpyCaptureOptions(commandLine, config, QString(), &reported));

    // The returned text is the warning, empty when there is none.
    QCOMPARE(applySoundOption(commandLine, config), warning);
    QCOMPARE(config.recordSound, sound);
    QCOMPARE(config.soundSource, source);
}

void TestCommandLine::cameraControls_data()
{
    QTest::addColumn<QStringList>("given"); // each after its own --ctrl
    QTest::addColumn<QString>("values"); // key=value, in order; empty when refused
    QTest::addColumn<QString>("error");

    QTest::newRow("none") << QStringList() << QString() << QString();
    QTest::newRow("one") << QStringList { "brightness=140" } << "brightness=140" << QString();
    QTest::newRow("several, in their order, a negative one too")
        << QStringList { "white_balance_automatic=0", "hue=-12", "brightness=140" }
        << "white_balance_automatic=0 hue=-12 brightness=140" << QString();
    // "White Balance, Automatic" becomes the key "white_balance_automatic": lower case, the comma
    // dropped, spaces turned into underscores.
    QTest::newRow("the driver's own name, as v4l2-ctl turns it into a key")
        << QStringList { "White Balance, Automatic=1" } << "white_balance_automatic=1" << QString();
    QTest::newRow("no value") << QStringList { "brightness" } << QString()
                              << "--ctrl \"brightness\" is not name=value, such as brightness=140.";
    QTest::newRow("no name") << QStringList { "=5" } << QString()
                             << "--ctrl \"=5\" is not name=value, such as brightness=140.";
    // An empty value passes the name=value check and fails as a number.
    QTest::newRow("empty value") << QStringList { "gain=" } << QString()
                                 << "--ctrl gain: \"\" is not a whole number.";
    // One bad value refuses the whole list, even after a good one; nothing is returned then.
    QTest::newRow("a word for a value") << QStringList { "brightness=1", "gain=high" } << QString()
                                        << "--ctrl gain: \"high\" is not a whole number.";
    QTest::newRow("a fraction") << QStringList { "gamma=1.5" } << QString()
                                << "--ctrl gamma: \"1.5\" is not a whole number.";
}

void TestCommandLine::cameraControls()
{
    QFETCH(QStringList, given);
    QFETCH(QString, values);
    QFETCH(QString, error);
    CommandLine commandLine;
    QStringList arguments { QStringLiteral("zav-videocamera"), QStringLiteral("--spy") };
    // Each value follows its own --ctrl, since the option is repeated rather than taking a list.
    for (const QString& one : given)
        arguments << QStringLiteral("--ctrl") << one;
    QVERIFY(commandLine.parse(arguments));

    QString said;
    // The values come back in the order given, or nothing with a message in said.
    const std::optional<QList<ControlValue>> taken = cameraControlOptions(commandLine, &said);
    QCOMPARE(said, error);
    QCOMPARE(taken.has_value(), error.isEmpty());
    if (!taken)
        return;
    QStringList described;
    for (const ControlValue& value : *taken)
        described << QStringLiteral("%1=%2").arg(value.key).arg(value.value);
    QCOMPARE(described.join(QLatin1Char(' ')), values);
}

void TestCommandLine::spyDetectionOptions_data()
{
    // The stored values are given; an option given replaces them.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("storedFrames");
    QTest::addColumn<bool>("storedIgnoreLight");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("ignoreLight");

    QTest::newRow("nothing given: the stored values")
        << QStringList() << 4 << true << QString() << 4 << true;
    QTest::newRow("light changes kept as stored, without the option")
        << QStringList() << 1 << false << QString() << 1 << false;
    QTest::newRow("--min-frames replaces the stored number")
        << QStringList { "--min-frames", "50" } << 4 << true << QString() << 50 << true;
    // Unlike spyCaptureOptions, this test compares the fields after a refusal too, so a refused
    // option must leave the stored values untouched.
    QTest::newRow("--min-frames 0 is refused")
        << QStringList { "--min-frames", "0" } << 4 << true
        << "--min-frames: 0 is not between 1 and 50" << 4 << true;
    QTest::newRow("--min-frames with a fraction is refused")
        << QStringList { "--min-frames", "2.5" } << 4 << true
        << "--min-frames: \"2.5\" is not a whole number" << 4 << true;
    // A flag without a value, which turns ignoreLightChanges off even when it was stored on.
    QTest::newRow("--keep-light-changes turns the light rule off")
        << QStringList { "--keep-light-changes" } << 1 << true << QString() << 1 << false;
}

void TestCommandLine::spyDetectionOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, storedFrames);
    QFETCH(bool, storedIgnoreLight);
    QFETCH(QString, error);
    QFETCH(int, frames);
    QFETCH(bool, ignoreLight);

    CommandLine commandLine;
    QVERIFY(commandLine.parse(
        QStringList { QStringLiteral("zav-videocamera"), QStringLiteral("--spy") } + arguments));
    CaptureConfig config;
    config.minMotionFrames = storedFrames;
    config.ignoreLightChanges = storedIgnoreLight;
    QString reported;
    const bool accepted = applySpyCaptureOptions(commandLine, config, QString(), &reported);

    QCOMPARE(reported, error);
    QCOMPARE(accepted, error.isEmpty());
    QCOMPARE(config.minMotionFrames, frames);
    QCOMPARE(config.ignoreLightChanges, ignoreLight);
}

// Runs the tests under a QCoreApplication, with no GUI application object.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
