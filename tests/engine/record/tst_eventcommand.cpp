// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "eventcommand.h"
#include "savefollowup.h"
#include "workthread.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>

namespace {

/** Writes an executable shell script @p name with @p body into @p dir; returns its path. */
QString script(const QTemporaryDir& dir, const QString& name, const QByteArray& body)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    // On a failed open or write the path comes back empty.
    if (!file.open(QIODevice::WriteOnly) || file.write("#!/bin/sh\n" + body) < 0)
        return QString();
    file.close();
    // Read, write and execute for the owner, so the script can be run by its path.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

/** The lines of @p path, empty ones left out. */
QStringList linesOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // SkipEmptyParts drops the empty part after the final newline.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString quoted(const QString& text)
{
    // Quoting keeps a path with spaces as one word; the test rows show that quotes group words.
    return QLatin1Char('"') + text + QLatin1Char('"');
}

/**
 * A command that logs "start <path>", waits until the file "release" exists
 * next to its log, then logs "end <path>": commands that last as long as the
 * test wants, without the test sleeping.
 */
struct BlockingCommand
{
    explicit BlockingCommand(const QTemporaryDir& dir)
        : log(dir.filePath(QStringLiteral("log")))
        , release(log + QStringLiteral(".release"))
        , pids(log + QStringLiteral(".pids"))
    {
        // The script gets the log as $1 and the saved file's path as $2, which the event command
        // adds after its own words; $$ is the script's own process id.
        const QString path = script(dir, QStringLiteral("block.sh"),
            "echo \"start $2\" >> \"$1\"\n"
            "echo $$ >> \"$1.pids\"\n"
            "while [ ! -e \"$1.release\" ]; do sleep 0.02; done\n"
            "echo \"end $2\" >> \"$1\"\n");
        command = quoted(path) + QLatin1Char(' ') + quoted(log);
    }
    // Creating the file lets every waiting script end, since each checks for it every 20 ms.
    void letGo() const { QFile(release).open(QIODevice::WriteOnly); }
    int started() const { return linesOf(log).filter(QRegularExpression("^start ")).size(); }
    /** The most commands that were between their start and end at once. */
    int mostAtOnce() const
    {
        // The log holds only start and end lines, so a start adds one and an end takes one away:
        // start, start, end, start gives 1, 2, 1, 2 and a most of 2.
        int now = 0, most = 0;
        for (const QString& line : linesOf(log)) {
            now += line.startsWith(QLatin1String("start ")) ? 1 : -1;
            most = qMax(most, now);
        }
        return most;
    }
    QStringList endedPaths() const
    {
        QStringList paths;
        for (const QString& line : linesOf(log))
            if (line.startsWith(QLatin1String("end ")))
                paths << line.mid(4);
        return paths;
    }

    /** Process ids of the commands that started. */
    QList<qint64> processIds() const
    {
        QList<qint64> ids;
        for (const QString& line : linesOf(pids))
            ids << line.toLongLong();
        return ids;
    }

    QString log;
    QString release;
    QString pids;
    QString command;
};

/** Whether process @p id has ended (a zombie that nobody reaped yet has ended too). */
bool processEnded(qint64 id)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(id));
    // No stat file means no such process.
    if (!stat.open(QIODevice::ReadOnly))
        return true;
    const QByteArray line = stat.readAll();
    // The state letter follows ") " after the process name; the last ')' is used because the name
    // may itself contain one.
    const int afterName = line.lastIndexOf(')');
    return afterName < 0 || line.mid(afterName + 2, 1) == "Z";
}

/** A file at 10 fps of @p count frames with motion in the frames @p moving. */
/** As the spy console runs: saving pictures on motion into @p folder, nothing shown. */
CaptureConfig asTheConsoleRuns(const QString& folder)
{
    CaptureConfig config = testConfig(folder);
    config.motionDetection = true;
    config.saveOnMotion = true;
    config.publishFrames = false;
    config.disableDisplay = true;
    return config;
}

FrameSourceFactory fileWithMotionAt(int count, const QList<int>& moving)
{
    // The frames are made once and copied into the lambda, so each call of the factory gives a
    // fresh source at 10 fps over the same pictures.
    const QList<QImage> frames = framesWithMotionAt(count, moving);
    return sequenceFactory(
        [frames] { return std::make_unique<ImageSequenceSource>(frames, false, false, 10.0); });
}

} // namespace

class TestEventCommand : public QObject
{
    Q_OBJECT

private slots:
    void runsOncePerFileWithItsPath_data();
    void runsOncePerFileWithItsPath();
    void failuresAreReported_data();
    void failuresAreReported();
    void atMostFourRunAtOnce();
    void aFullQueueDropsAndCounts();
    void commandsAreCheckedBeforeAnyRun_data();
    void commandsAreCheckedBeforeAnyRun();
    void captureNeverWaitsForTheCommand_data();
    void captureNeverWaitsForTheCommand();
    void commandAndWhatItStartedEnd_data();
    void commandAndWhatItStartedEnd();
    void commandGetsTheEnvironmentTheProgramWasStartedWith();
    void anotherProgramsLimitLeavesTheFileAloneWhileItsCommandRuns();
    void followUpKeepsTheFolderUnderItsLimit();
    void followUpReportsFailedCommands();
    void commandIsToldWhatMoved();
    void followUpTellsWhatMovedInEachPicture();
};

void TestEventCommand::runsOncePerFileWithItsPath_data()
{
    QTest::addColumn<QString>("arguments"); // between the script and its log, and the path
    QTest::addColumn<QString>("recorded"); // what the script saw before the path

    QTest::newRow("just the path") << QString() << QString();
    QTest::newRow("quotes group words") << QStringLiteral("\"two words\" x") << "[two words][x]";
    QTest::newRow("no shell: variables and separators are words")
        << QStringLiteral("$HOME ; '*'") << "[$HOME][;]['*']";
}

void TestEventCommand::runsOncePerFileWithItsPath()
{
    QFETCH(QString, arguments);
    QFETCH(QString, recorded);

    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log"));
    // After shifting the log off, the script writes each remaining argument in brackets on one
    // line: "[two words][x][/saves/b.png]" for the second row.
    const QString record = script(dir, QStringLiteral("record.sh"),
        "log=$1; shift; line=; for a in \"$@\"; do line=\"$line[$a]\"; done\n"
        "echo \"$line\" >> \"$log\"\n");
    EventCommand command;
    QSignalSpy finished(&command, &EventCommand::finished);
    command.setCommand(
        quoted(record) + QLatin1Char(' ') + quoted(log) + QLatin1Char(' ') + arguments);
    QVERIFY(command.isEnabled());

    const QStringList paths = { QStringLiteral("/saves/snapshot__a.png"),
        QStringLiteral("/saves/with space/vid0305T140709.avi"), QStringLiteral("/saves/b.png") };
    // All three are started without waiting, so they may run at the same time.
    for (const QString& path : paths)
        command.run(path);
    QTRY_VERIFY(command.isIdle());

    QStringList expected;
    for (const QString& path : paths)
        expected << recorded + QLatin1Char('[') + path + QLatin1Char(']');
    // Sorted on both sides because commands that run together may write their lines in any order.
    QStringList lines = linesOf(log);
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
    QCOMPARE(finished.count(), 3);
    QCOMPARE(command.succeeded(), 3);
    QCOMPARE(command.failed(), 0);
}

void TestEventCommand::failuresAreReported_data()
{
    QTest::addColumn<QByteArray>("body"); // of a script; empty: the program named by `program`
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("reason");

    QTest::newRow("exit status and the last line of standard error")
        << QByteArray("echo 'first line' >&2\necho 'scp: lost connection' >&2\necho >&2\nexit 3\n")
        << QString() << QStringLiteral("exit status 3: scp: lost connection");
    QTest::newRow("exit status alone")
        << QByteArray("echo fine\nexit 1\n") << QString() << QStringLiteral("exit status 1");
    // The script kills itself with signal 9, so it has no exit status to report.
    QTest::newRow("killed") << QByteArray("kill -9 $$\n") << QString()
                            << QStringLiteral("it was killed");
    QTest::newRow("program missing")
        << QByteArray() << QStringLiteral("/nonexistent/notify") << QStringLiteral("No such file");
}

void TestEventCommand::failuresAreReported()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, program);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    if (!body.isEmpty())
        program = script(dir, QStringLiteral("fail.sh"), body);
    EventCommand command;
    QSignalSpy failed(&command, &EventCommand::commandFailed);
    QSignalSpy idle(&command, &EventCommand::idle);
    command.setCommand(quoted(program));
    command.run(QStringLiteral("/saves/vid0305T140709.avi"));
    QVERIFY(idle.wait());

    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toString(), QStringLiteral("/saves/vid0305T140709.avi"));
    const QString reported = failed.first().at(1).toString();
    // For a missing program only a fragment is checked, since the rest of the message comes from
    // the system; for scripts the reason must match exactly.
    QVERIFY2(body.isEmpty() ? reported.contains(reason) : reported == reason, qPrintable(reported));
    QCOMPARE(command.failed(), 1);
    QCOMPARE(command.succeeded(), 0);
}

void TestEventCommand::atMostFourRunAtOnce()
{
    QTemporaryDir dir;
    const BlockingCommand blocking(dir);
    EventCommand command;
    command.setCommand(blocking.command);
    QStringList paths;
    for (int i = 0; i < 7; ++i) {
        paths << QStringLiteral("/saves/file%1.png").arg(i);
        command.run(paths.last());
    }
    // Seven runs: the first four start and the other three wait, and busyPaths() lists both kinds.
    QTRY_COMPARE(blocking.started(), 4);
    QCOMPARE(command.running(), 4);
    QCOMPARE(command.queued(), 3);
    QStringList busy = command.busyPaths();
    busy.sort();
    QCOMPARE(busy, paths);

    blocking.letGo();
    QTRY_VERIFY(command.isIdle());
    // After the release, the waiting commands start only as others end, so no more than maxRunning
    // are ever in progress at once.
    QCOMPARE(blocking.mostAtOnce(), EventCommand::maxRunning);
    QStringList ended = blocking.endedPaths();
    ended.sort();
    QCOMPARE(ended, paths);
    QCOMPARE(command.succeeded(), 7);
}

void TestEventCommand::aFullQueueDropsAndCounts()
{
    QTemporaryDir dir;
    const BlockingCommand blocking(dir);
    auto command = std::make_unique<EventCommand>();
    QSignalSpy dropped(command.get(), &EventCommand::commandDropped);
    command->setCommand(blocking.command);
    // As many as may run plus as many as may wait; the two runs past that are dropped.
    const int accepted = EventCommand::maxRunning + EventCommand::maxQueued;
    for (int i = 0; i < accepted + 2; ++i)
        command->run(QStringLiteral("/saves/file%1.png").arg(i));

    QCOMPARE(command->queued(), EventCommand::maxQueued);
    QCOMPARE(command->dropped(), 2);
    QCOMPARE(dropped.count(), 2);
    QCOMPARE(dropped.at(0).at(0).toString(), QStringLiteral("/saves/file%1.png").arg(accepted));
    // The second argument counts the drops so far: 1 for the first, 2 for the second.
    QCOMPARE(dropped.at(0).at(1).toInt(), 1);
    QCOMPARE(dropped.at(1).at(1).toInt(), 2);

    // Ending the owner ends what still runs: no command outlives it.
    QTRY_COMPARE(blocking.processIds().size(), EventCommand::maxRunning);
    command.reset();
    for (qint64 id : blocking.processIds()) {
        // Signal 0 only probes: -1 with ESRCH means the process is gone and reaped, not left as a
        // zombie.
        QCOMPARE(::kill(static_cast<pid_t>(id), 0), -1);
        QCOMPARE(errno, ESRCH);
    }
}

void TestEventCommand::commandAndWhatItStartedEnd_data()
{
    QTest::addColumn<bool>("outOfTime"); // else the owner ends while the command runs
    QTest::newRow("the command runs out of time") << true;
    QTest::newRow("the owner ends") << false;
}

void TestEventCommand::commandAndWhatItStartedEnd()
{
    QFETCH(bool, outOfTime);
    QTemporaryDir dir;
    // A child, and a grandchild in a subshell, that would run for a long while.
    const QString started = dir.filePath(QStringLiteral("started"));
    // The script logs three ids: a background sleep, a sleep started in a subshell, and that
    // subshell; each would otherwise last 1000 s.
    const QString path = script(dir, QStringLiteral("spawn.sh"),
        "sleep 1000 &\n"
        "echo $! >> \"$1\"\n"
        "( sleep 1000 & echo $! >> \"$1\"; wait ) &\n"
        "echo $! >> \"$1\"\n"
        "wait\n");
    auto command = std::make_unique<EventCommand>();
    command->setCommand(quoted(path) + QLatin1Char(' ') + quoted(started));
    // One second makes the timeout fire; an hour leaves the command running when the owner is
    // destroyed.
    command->setTimeout(outOfTime ? 1 : 3600);
    QSignalSpy failed(command.get(), &EventCommand::commandFailed);
    command->run(QStringLiteral("/saves/file.png"));
    // Waits until all three ids are logged, so none is missed by the checks below.
    QTRY_COMPARE(linesOf(started).size(), 3);

    if (outOfTime) {
        QVERIFY(failed.wait(10000));
        QCOMPARE(failed.first().at(1).toString(),
            QStringLiteral("it ran longer than 1 s and was stopped"));
        QVERIFY(command->isIdle());
    } else {
        command.reset();
    }
    for (const QString& id : linesOf(started))
        QTRY_VERIFY2(processEnded(id.toLongLong()), qPrintable(id));
}

void TestEventCommand::commandGetsTheEnvironmentTheProgramWasStartedWith()
{
    // What the user started the program with, and what the program then set for itself.
    qputenv("MY_CAMERA_NAME", "door");
    qunsetenv("OPENCV_FFMPEG_LOGLEVEL");
    EventCommand::keepEnvironment();
    qunsetenv("MY_CAMERA_NAME");
    qputenv("OPENCV_FFMPEG_LOGLEVEL", "-8");

    QTemporaryDir dir;
    const QString path = script(dir, QStringLiteral("environment.sh"),
        "printf '%s|%s' \"${MY_CAMERA_NAME-unset}\" \"${OPENCV_FFMPEG_LOGLEVEL-unset}\" > "
        "\"$1\"\n");
    EventCommand command;
    command.setCommand(quoted(path));
    QSignalSpy finished(&command, &EventCommand::finished);
    const QString seen = dir.filePath(QStringLiteral("seen"));
    // The script writes to its first argument, here the path passed to run().
    command.run(seen);
    QVERIFY(finished.wait(10000));
    QCOMPARE(linesOf(seen), QStringList { QStringLiteral("door|unset") });

    qunsetenv("OPENCV_FFMPEG_LOGLEVEL");
    // Keeps the environment again with the variable unset, so the value set above does not reach
    // later tests.
    EventCommand::keepEnvironment();
}

void TestEventCommand::commandsAreCheckedBeforeAnyRun_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("problem"); // empty: accepted

    QTest::newRow("a program in PATH") << QStringLiteral("sh -c true") << QString();
    QTest::newRow("an executable by path") << QStringLiteral("/bin/sh -c true") << QString();
    QTest::newRow("nothing but spaces")
        << QStringLiteral("   ") << QStringLiteral("it names no program");
    QTest::newRow("a program not in PATH")
        << QStringLiteral("zav-no-such-notifier --now")
        << QStringLiteral("zav-no-such-notifier is not found in PATH");
    QTest::newRow("a missing path") << QStringLiteral("/nonexistent/notify x")
                                    << QStringLiteral("/nonexistent/notify does not exist");
    QTest::newRow("a folder") << QStringLiteral("/tmp")
                              << QStringLiteral("/tmp is not an executable file");
}

void TestEventCommand::commandsAreCheckedBeforeAnyRun()
{
    QFETCH(QString, command);
    QFETCH(QString, problem);
    QString error = QStringLiteral("untouched");
    // check() succeeds exactly when no problem is expected, and on success it leaves the error
    // text as it was.
    QCOMPARE(EventCommand::check(command, &error), problem.isEmpty());
    if (problem.isEmpty())
        QCOMPARE(error, QStringLiteral("untouched"));
    else
        QCOMPARE(
            error, QStringLiteral("Cannot run the event command \"%1\": %2").arg(command, problem));
}

void TestEventCommand::captureNeverWaitsForTheCommand_data()
{
    QTest::addColumn<bool>("pictures");
    QTest::addColumn<int>("files");
    // Motion at 1.5 s, 3 s and 4.5 s.
    QTest::newRow("a picture per motion") << true << 3;
    QTest::newRow("one recording") << false << 1;
}

void TestEventCommand::captureNeverWaitsForTheCommand()
{
    QFETCH(bool, pictures);
    QFETCH(int, files);

    QTemporaryDir dir;
    QTemporaryDir saveDir;
    const BlockingCommand blocking(dir);
    WorkThread session;
    // Motion in frames 15, 16, 30, 31, 45 and 46 of 70 at 10 fps: at 1.5 s, 3 s and 4.5 s.
    session.setFrameSourceFactory(fileWithMotionAt(70, { 15, 16, 30, 31, 45, 46 }));
    SessionEvents events(session);
    SaveFollowUp followUp;
    CaptureConfig config = asTheConsoleRuns(saveDir.path());
    config.timestamp = true;
    config.detectionThreshold = 20;
    config.imageCaptureMode = pictures;
    // With 2000 ms after motion and 1.5 s between the motions, the test expects a single recording
    // in the recording row.
    config.recordAfterMotionMs = 2000;
    config.onEventCommand = blocking.command;
    followUp.configure(config);
    followUp.follow(session);
    session.startWebcam(config);

    // The file is analysed to its end while every command still waits.
    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QCOMPARE(events.saved.size(), files);
    QTRY_COMPARE(blocking.started(), files);
    // Every file saved has a command running, as three files stay within what may run at once.
    QCOMPARE(followUp.command().running(), files);
    QVERIFY(blocking.endedPaths().isEmpty());

    blocking.letGo();
    QTRY_VERIFY(followUp.isIdle());
    QStringList ended = blocking.endedPaths();
    ended.sort();
    QStringList saved = events.saved;
    saved.sort();
    // Each saved file had its command run once with its own path.
    QCOMPARE(ended, saved);
    for (const QString& path : saved)
        QVERIFY2(QFileInfo(path).isAbsolute() && QFile::exists(path), qPrintable(path));
}

void TestEventCommand::anotherProgramsLimitLeavesTheFileAloneWhileItsCommandRuns()
{
    QTemporaryDir dir;
    QTemporaryDir saveDir;
    const BlockingCommand blocking(dir);
    const QString file = saveDir.filePath(QStringLiteral("vid0101T000000.avi"));
    QFile made(file);
    // A 2 MiB file dated a day back, over the 1 MB limit used below.
    QVERIFY(made.open(QIODevice::WriteOnly) && made.resize(2 * 1024 * 1024)
        && made.setFileTime(
            QDateTime::currentDateTime().addDays(-1), QFileDevice::FileModificationTime));
    made.close();

    EventCommand command;
    command.setCommand(blocking.command);
    QSignalSpy idle(&command, &EventCommand::idle);
    command.run(file);
    QTRY_COMPARE(blocking.started(), 1);
    // Another program sharing the folder, with a limit the file is over.
    QVERIFY(FolderQuota(saveDir.path(), 1).enforce().removed.isEmpty());
    QVERIFY(QFile::exists(file));

    blocking.letGo();
    QVERIFY(idle.wait(10000));
    // Once the command has ended, the same quota removes the file.
    QCOMPARE(FolderQuota(saveDir.path(), 1).enforce().removed,
        QStringList { QFileInfo(file).absoluteFilePath() });
}

void TestEventCommand::followUpKeepsTheFolderUnderItsLimit()
{
    QTemporaryDir dir;
    QTemporaryDir saveDir;
    const BlockingCommand blocking(dir);
    // Makes a file of kib KiB dated hoursOld hours back; 1024LL keeps the size arithmetic 64-bit.
    auto makeFile = [&saveDir](const QString& name, int kib, int hoursOld) {
        QFile file(saveDir.filePath(name));
        return file.open(QIODevice::WriteOnly) && file.resize(kib * 1024LL)
            && file.setFileTime(QDateTime::currentDateTime().addSecs(-3600LL * hoursOld),
                QFileDevice::FileModificationTime);
    };
    const QString oldest = saveDir.filePath(QStringLiteral("vid0101T000000.avi"));
    const QString older = saveDir.filePath(QStringLiteral("vid0102T000000.avi"));
    const QString old = saveDir.filePath(QStringLiteral("vid0103T000000.avi"));
    const QString saved = saveDir.filePath(QStringLiteral("vid0104T000000.avi"));
    QVERIFY(makeFile(QStringLiteral("vid0101T000000.avi"), 400, 40));
    QVERIFY(makeFile(QStringLiteral("vid0102T000000.avi"), 300, 30));
    QVERIFY(makeFile(QStringLiteral("vid0103T000000.avi"), 300, 20));
    // notes.txt is larger and older than every recording, yet the test expects it to stay, as it
    // is not one of the recordings.
    QVERIFY(makeFile(QStringLiteral("notes.txt"), 4000, 50));

    SaveFollowUp followUp;
    QSignalSpy notices(&followUp, &SaveFollowUp::notice);
    QSignalSpy idle(&followUp, &SaveFollowUp::idle);
    CaptureConfig config = testConfig(saveDir.path());
    config.onEventCommand = blocking.command;
    // A limit of 1 MB, that is 1024 KiB.
    config.maxFolderMb = 1;
    followUp.configure(config);
    // 1000 KiB: under the limit. The oldest is still being worked on by its command.
    followUp.fileSaved(oldest);
    QVERIFY(makeFile(QStringLiteral("vid0104T000000.avi"), 700, 0));
    followUp.fileSaved(saved);

    // 1700 KiB of recordings against 1024: the oldest two that no command
    // works on go; the one just saved and the foreign file stay, and so does
    // the oldest while its command runs, though that leaves 1100 KiB.
    QTRY_COMPARE(notices.count(), 2);
    QCOMPARE(notices.at(0).at(0).toString(),
        QStringLiteral("Removed %1 to stay under 1 MB").arg(QFileInfo(older).absoluteFilePath()));
    QCOMPARE(notices.at(1).at(0).toString(),
        QStringLiteral("Removed %1 to stay under 1 MB").arg(QFileInfo(old).absoluteFilePath()));
    QVERIFY(QFile::exists(oldest));
    QVERIFY(QFile::exists(saved));
    QVERIFY(QFile::exists(saveDir.filePath(QStringLiteral("notes.txt"))));
    // Commands still block on the release file, so the follow-up is not idle.
    QVERIFY(!followUp.isIdle());

    // Once the commands are done the folder ends under its limit.
    blocking.letGo();
    QTRY_COMPARE(idle.count(), 1);
    QVERIFY(followUp.isIdle());
    // Only the oldest goes once its command ends: 1100 KiB less 400 leaves 700, under 1024.
    QCOMPARE(notices.count(), 3);
    QCOMPARE(notices.at(2).at(0).toString(),
        QStringLiteral("Removed %1 to stay under 1 MB").arg(QFileInfo(oldest).absoluteFilePath()));
    QVERIFY(!QFile::exists(oldest));
    QVERIFY(QFile::exists(saved));
}

void TestEventCommand::followUpReportsFailedCommands()
{
    QTemporaryDir dir;
    const QString failing
        = script(dir, QStringLiteral("copy.sh"), "echo 'disk full' >&2\nexit 3\n");
    SaveFollowUp followUp;
    QSignalSpy problems(&followUp, &SaveFollowUp::problem);
    QSignalSpy idle(&followUp, &SaveFollowUp::idle);
    CaptureConfig config = testConfig(dir.path());
    config.onEventCommand = quoted(failing);
    followUp.configure(config);

    // A recording that saved nothing runs nothing.
    followUp.fileSaved(QString());
    QVERIFY(followUp.isIdle());
    followUp.fileSaved(dir.filePath(QStringLiteral("vid0305T140709.avi")));
    QVERIFY(idle.wait());
    QCOMPARE(problems.count(), 1);
    // The problem names the file by its absolute path together with the command's exit status and
    // last error line.
    QCOMPARE(problems.first().first().toString(),
        QStringLiteral("The event command failed for %1: exit status 3: disk full")
            .arg(QFileInfo(dir.filePath(QStringLiteral("vid0305T140709.avi"))).absoluteFilePath()));
}

/** A command that logs "<path> [<percent>] [<box>] <set or unset>" from its environment. */
QString motionLogger(const QTemporaryDir& dir, const QString& log)
{
    // "${ZAV_MOTION_PERCENT+x}" is non-empty whenever the variable is set, even to an empty value,
    // so "set" and "unset" tell a missing summary from an empty one.
    return quoted(script(dir, QStringLiteral("motion.sh"),
               "state=unset; [ -n \"${ZAV_MOTION_PERCENT+x}\" ] && state=set\n"
               "echo \"$2 [$ZAV_MOTION_PERCENT] [$ZAV_MOTION_BOX] $state\" >> \"$1\"\n"))
        + QLatin1Char(' ') + quoted(log);
}

void TestEventCommand::commandIsToldWhatMoved()
{
    QTemporaryDir dir;
    const QString log = dir.filePath(QStringLiteral("log"));
    EventCommand command;
    command.setCommand(motionLogger(dir, log));

    // More than run at once: the last ones wait in the queue with what moved in them.
    QStringList expected;
    // Two runs more than may run at once, so the last two wait in the queue holding their motion
    // summaries.
    for (int i = 0; i < EventCommand::maxRunning + 2; ++i) {
        const QString path = QStringLiteral("/saves/%1.png").arg(i);
        if (i % 3 == 2) {
            // A snapshot by hand, or a recording: nothing moved that it could tell.
            command.run(path);
            expected << path + QStringLiteral(" [] [] unset");
            continue;
        }
        MotionSummary motion;
        // The percent goes to the command with one decimal: 7.44 + 1 = 8.44 is expected as "8.4".
        motion.percent = 7.44 + i;
        // The box is expected as "x,y wxh", such as "312,141 120x260" for i = 1.
        motion.box = QRect(312, 140 + i, 120, 260);
        command.run(path, motion);
        expected
            << QStringLiteral("%1 [%2.4] [312,%3 120x260] set").arg(path).arg(7 + i).arg(140 + i);
    }
    // Checked right after the runs, while the two extra ones still wait.
    QCOMPARE(command.queued(), 2);
    QTRY_VERIFY(command.isIdle());
    QStringList lines = linesOf(log);
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
}

void TestEventCommand::followUpTellsWhatMovedInEachPicture()
{
    QTemporaryDir dir;
    QTemporaryDir saveDir;
    const QString log = dir.filePath(QStringLiteral("log"));
    WorkThread session;
    // Motion in frames 15, 16, 30 and 31 of 50.
    session.setFrameSourceFactory(fileWithMotionAt(50, { 15, 16, 30, 31 }));
    SessionEvents events(session);
    SaveFollowUp followUp;
    CaptureConfig config = asTheConsoleRuns(saveDir.path());
    config.onEventCommand = motionLogger(dir, log);
    followUp.configure(config);
    followUp.follow(session);
    QList<MotionSummary> told;
    // pictureSaved carries the motion summary with each picture, so the count can be matched to
    // the saved files.
    connect(&session, &WorkThread::pictureSaved,
        [&told](const QString&, const MotionSummary& motion) { told << motion; });
    session.startWebcam(config);

    QTRY_COMPARE(events.count("sourceFinished"), 1);
    QTRY_VERIFY(followUp.isIdle());
    QVERIFY(!events.saved.isEmpty());
    QCOMPARE(told.size(), events.saved.size());
    QStringList expected;
    for (const QString& path : qAsConst(events.saved))
        // framesWithMotionAt()'s block: 32x24 of the 64x48 picture, from 16,8.
        expected << path + QStringLiteral(" [25.0] [16,8 32x24] set");
    QStringList lines = linesOf(log);
    lines.sort();
    expected.sort();
    QCOMPARE(lines, expected);
}

QTEST_MAIN(TestEventCommand)
#include "tst_eventcommand.moc"
