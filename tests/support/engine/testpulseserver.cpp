// SPDX-License-Identifier: GPL-2.0-or-later
#include "testpulseserver.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTest>
#include <signal.h>

TestPulseServer::~TestPulseServer()
{
    // The destructor stops the server, so neither it nor its shell outlives the object.
    stop();
}

QString TestPulseServer::missingPrograms()
{
    QStringList missing;
    if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
        missing << QStringLiteral("pulseaudio (package pulseaudio)");
    if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
        missing << QStringLiteral("pactl (package pulseaudio-utils)");
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
        missing << QStringLiteral("ffmpeg (package ffmpeg)");
    return missing.join(QStringLiteral(", "));
}

bool TestPulseServer::start(QString* error)
{
    // Home and runtime live inside the temporary folder, so the server's files and socket stay
    // there.
    const QString home = folder.filePath(QStringLiteral("home"));
    const QString runtime = folder.filePath(QStringLiteral("run"));
    // libpulse refuses a runtime folder that others may read.
    if (!folder.isValid() || !QDir().mkpath(home) || !QDir().mkpath(runtime)
        || !QFile::setPermissions(
            runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        *error = QStringLiteral("cannot make the server's folders in %1").arg(folder.path());
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    // The server otherwise inherits the test's environment; this variable is taken out of it.
    environment.remove(QStringLiteral("PULSE_SERVER"));
    server.setProcessEnvironment(environment);
    server.setStandardOutputFile(QProcess::nullDevice());
    // The error output is kept in server.log, which start() quotes when no socket appears.
    server.setStandardErrorFile(folder.filePath(QStringLiteral("server.log")));
    // -n: none of the system's configuration, so no sound card and no module
    // that would suspend the idle sink. The shell around it ends the server
    // when its input closes: at stop(), and when the test dies before it.
    server.start(QStringLiteral("sh"),
        { QStringLiteral("-c"),
            QStringLiteral("exec 3<&0; pulseaudio \"$@\" <&- & server=$!; "
                           "{ read line <&3; kill $server; } & wait $server"),
            QStringLiteral("sh"), QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
            QStringLiteral("--exit-idle-time=-1"), QStringLiteral("-L"),
            QStringLiteral("module-null-sink"), QStringLiteral("-L"),
            QStringLiteral("module-native-protocol-unix") });
    // The shell keeps its input as descriptor 3, runs pulseaudio with its own input closed and the
    // arguments after "sh" (which becomes $0), and a background read on descriptor 3 kills the
    // server on a line or end of input. waitForStarted only shows the shell started.
    if (!server.waitForStarted()) {
        *error = QStringLiteral("pulseaudio does not start: %1").arg(server.errorString());
        return false;
    }
    const QString socket = runtime + QStringLiteral("/pulse/native");
    // Waits up to 10 s and stops early if the shell stops running; checking the socket again tells
    // an early exit from success.
    if (!QTest::qWaitFor(
            [&] { return QFileInfo::exists(socket) || server.state() != QProcess::Running; }, 10000)
        || !QFileInfo::exists(socket)) {
        QFile log(folder.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *error = QStringLiteral("pulseaudio made no socket: %1")
                     .arg(QString::fromLocal8Bit(log.readAll()));
        stop();
        return false;
    }
    return true;
}

void TestPulseServer::stop()
{
    // Does nothing when not running, so stop() followed by the destructor is harmless.
    if (server.state() == QProcess::NotRunning)
        return;
    // A server left stopped by freeze(true) would not act on the shell's kill, so it is continued
    // first.
    freeze(false);
    // Closing the shell's input ends its background read, which kills the server, after which the
    // shell exits.
    server.closeWriteChannel();
    // If that takes more than 10 s, the server gets SIGKILL and the shell is killed as well.
    if (!server.waitForFinished(10000)) {
        serverSignal(SIGKILL);
        server.kill();
        server.waitForFinished();
    }
}

void TestPulseServer::freeze(bool frozen)
{
    serverSignal(frozen ? SIGSTOP : SIGCONT);
}

void TestPulseServer::serverSignal(int signal)
{
    // The server's own process, not the shell around it: its pid file.
    QFile pidFile(folder.filePath(QStringLiteral("run/pulse/pid")));
    bool ok = false;
    const pid_t pid
        = pidFile.open(QIODevice::ReadOnly) ? pid_t(pidFile.readAll().trimmed().toInt(&ok)) : 0;
    // The signal is sent only when the pid file holds a positive number and the shell is still
    // running; otherwise nothing is sent.
    if (ok && pid > 0 && server.state() == QProcess::Running)
        ::kill(pid, signal);
}

QString TestPulseServer::address() const
{
    // This is the same socket path that start() waits for.
    return QStringLiteral("unix:") + folder.filePath(QStringLiteral("run/pulse/native"));
}

QString TestPulseServer::missingAddress() const
{
    // A name in the same runtime folder at which start() makes no socket.
    return QStringLiteral("unix:") + folder.filePath(QStringLiteral("run/pulse/nobody"));
}

bool TestPulseServer::control(const QStringList& arguments, QString* error) const
{
    QProcess pactl;
    // Merging the channels puts pactl's error text into the failure message.
    pactl.setProcessChannelMode(QProcess::MergedChannels);
    pactl.start(QStringLiteral("pactl"),
        QStringList { QStringLiteral("--server=") + address() } + arguments);
    // Fails on a 10 s timeout, a crash or a non-zero exit, reporting the arguments together with
    // pactl's output.
    if (!pactl.waitForFinished(10000) || pactl.exitStatus() != QProcess::NormalExit
        || pactl.exitCode() != 0) {
        *error
            = QStringLiteral("pactl %1: %2")
                  .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(pactl.readAll()));
        return false;
    }
    return true;
}

std::unique_ptr<QProcess> TestPulseServer::playTone(double hertz) const
{
    // The caller owns the process, and the tone plays until the caller ends it.
    auto player = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // With PULSE_SERVER set, ffmpeg's pulse output reaches this server. The device "null" names
    // the sink, and "tone" is the output's name; -nostdin keeps ffmpeg off the test's input.
    environment.insert(QStringLiteral("PULSE_SERVER"), address());
    player->setProcessEnvironment(environment);
    player->setStandardOutputFile(QProcess::nullDevice());
    player->setStandardErrorFile(QProcess::nullDevice());
    // -re: in real time, as a speaker would play it, for as long as it runs.
    player->start(QStringLiteral("ffmpeg"),
        { QStringLiteral("-nostdin"), QStringLiteral("-re"), QStringLiteral("-f"),
            QStringLiteral("lavfi"), QStringLiteral("-i"),
            QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(hertz), QStringLiteral("-f"),
            QStringLiteral("pulse"), QStringLiteral("-device"), QStringLiteral("null"),
            QStringLiteral("tone") });
    return player;
}
