// SPDX-License-Identifier: GPL-2.0-or-later
#include "eventcommand.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTimer>
#include <QVariant>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Each command's state lives on its own QProcess under these property names: its picture path, its
// stderr tail, whether it timed out, and its lock descriptor.
const char* const pathProperty = "zavEventPath";
const char* const errorTailProperty = "zavErrorTail";
const char* const timedOutProperty = "zavTimedOut";
const char* const lockProperty = "zavLock";
// Enough for a last line; a chatty command must not grow the view's memory.
constexpr int errorTailBytes = 4096;

QString pathOf(const QProcess* process)
{
    return process->property(pathProperty).toString();
}

QString lastLine(const QByteArray& output)
{
    // The last line that is not blank wins: "a\nb\n" splits into "a", "b" and "", so the result is
    // "b".
    const QList<QByteArray> lines = output.split('\n');
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        const QString text = QString::fromLocal8Bit(*line).trimmed();
        if (!text.isEmpty())
            return text;
    }
    return QString();
}

std::optional<QProcessEnvironment>& keptEnvironment()
{
    // Stays empty until keepEnvironment() is called; from then on every command starts from that
    // snapshot.
    static std::optional<QProcessEnvironment> environment;
    return environment;
}

/** A command in a process group of its own, with the signals as a new program expects them. */
class CommandProcess : public QProcess
{
public:
    using QProcess::QProcess;

protected:
    // Runs in the child between fork and exec: only async-signal-safe calls.
    void setupChildProcess() override
    {
        ::setpgid(0, 0);
        // Ignored signals stay ignored across exec: the program ignores
        // SIGPIPE and SIGHUP for itself, not for the user's command.
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        // The signal mask survives exec, so an empty mask unblocks every signal for the command.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
    }
};

/** Ends @p process and everything in its process group. */
void endGroup(QProcess* process)
{
    // processId() is 0 before the start or after the end. kill(-pid) signals the whole group whose
    // id is pid.
    const qint64 pid = process->processId();
    // Before the child has made its group there is only the child.
    if (pid <= 0 || ::kill(static_cast<pid_t>(-pid), SIGKILL) != 0)
        process->kill();
}

/**
 * A shared lock on @p path while its command runs: a folder limit, of this
 * program or another sharing the folder, leaves the file alone meanwhile.
 */
void lockWhileInUse(QProcess* process, const QString& path)
{
    // O_NONBLOCK keeps a FIFO from stalling the open; O_CLOEXEC keeps the descriptor out of the
    // command itself.
    const int descriptor
        = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return;
    // A file already held exclusively is not waited for: the command runs without a lock.
    if (::flock(descriptor, LOCK_SH | LOCK_NB) != 0) {
        ::close(descriptor);
        return;
    }
    // The shared lock lasts until unlock() closes this descriptor.
    process->setProperty(lockProperty, descriptor);
}

void unlock(QProcess* process)
{
    const QVariant descriptor = process->property(lockProperty);
    if (descriptor.isValid())
        ::close(descriptor.toInt());
    // Cleared, so a later call finds no descriptor and closes nothing twice.
    process->setProperty(lockProperty, QVariant());
}

} // namespace

void EventCommand::keepEnvironment()
{
    keptEnvironment() = QProcessEnvironment::systemEnvironment();
}

EventCommand::EventCommand(QObject* parent)
    : QObject(parent)
{ }

EventCommand::~EventCommand()
{
    // Ended here, not by QObject's clean-up, so no signal reaches a half-destroyed object.
    waiting.clear();
    // The direct QProcess children are exactly the running commands, since ended() unparents each
    // finished one.
    for (QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly)) {
        // Keeps finished() and errorOccurred() from calling ended() on this object while it is
        // being destroyed.
        process->disconnect(this);
        endGroup(process);
        process->waitForFinished(1000);
        unlock(process);
        delete process;
    }
}

void EventCommand::setCommand(const QString& command)
{
    words = QProcess::splitCommand(command);
}

bool EventCommand::check(const QString& command, QString* error)
{
    // Split the same way as setCommand(), so the check covers what run() would start.
    const QStringList parts = QProcess::splitCommand(command);
    QString problem;
    if (parts.isEmpty()) {
        problem = tr("it names no program");
    } else if (parts.first().contains(QLatin1Char('/'))) {
        const QFileInfo program(parts.first());
        if (!program.exists())
            problem = tr("%1 does not exist").arg(parts.first());
        else if (!program.isFile() || !program.isExecutable())
            problem = tr("%1 is not an executable file").arg(parts.first());
    } else if (QStandardPaths::findExecutable(parts.first()).isEmpty()) {
        problem = tr("%1 is not found in PATH").arg(parts.first());
    }
    if (problem.isEmpty())
        return true;
    if (error)
        *error = tr("Cannot run the event command \"%1\": %2").arg(command, problem);
    return false;
}

void EventCommand::run(const QString& path, const MotionSummary& motion)
{
    if (!isEnabled())
        return;
    // With both limits at 1, the first path runs, the second waits, and the third is dropped with
    // a count of 1.
    if (running() < maxRunning) {
        start(path, motion);
        return;
    }
    if (static_cast<int>(waiting.size()) >= maxQueued) {
        ++droppedCount;
        emit commandDropped(path, droppedCount);
        return;
    }
    waiting.emplace_back(path, motion);
}

int EventCommand::running() const
{
    return findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly).size();
}

QStringList EventCommand::busyPaths() const
{
    QStringList paths;
    for (const QProcess* process : findChildren<QProcess*>(QString(), Qt::FindDirectChildrenOnly))
        paths << pathOf(process);
    for (const auto& entry : waiting)
        paths << entry.first;
    return paths;
}

void EventCommand::start(const QString& path, const MotionSummary& motion)
{
    auto* process = new CommandProcess(this);
    process->setProperty(pathProperty, path);
    // The kept snapshot if there is one, otherwise the environment as it is now.
    QProcessEnvironment environment
        = keptEnvironment() ? *keptEnvironment() : QProcessEnvironment::systemEnvironment();
    // The motion variables are set only for a summary with a box.
    if (!motion.isEmpty()) {
        environment.insert(QStringLiteral("ZAV_MOTION_PERCENT"), motionPercentText(motion));
        environment.insert(QStringLiteral("ZAV_MOTION_BOX"), motionBoxText(motion));
    }
    process->setProcessEnvironment(environment);
    // Locked before the start, so the file is held for the command's whole run.
    lockWhileInUse(process, path);
    process->setProgram(words.first());
    // The picture's path is always the last argument: "notify --to x" runs notify with --to, x and
    // the path.
    process->setArguments(words.mid(1) << path);
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    connect(process, &QProcess::readyReadStandardError, this, [process] {
        QByteArray tail = process->property(errorTailProperty).toByteArray();
        tail += process->readAllStandardError();
        // Keeps only the last 4096 bytes of stderr, however much the command writes.
        process->setProperty(errorTailProperty, tail.right(errorTailBytes));
    });
    connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this,
        [this, process](int exitCode, QProcess::ExitStatus status) {
            QString failure;
            // A timeout is reported first, because a killed group also ends as a crash.
            if (process->property(timedOutProperty).toBool())
                failure = tr("it ran longer than %1 s and was stopped").arg(timeoutSeconds);
            else if (status == QProcess::CrashExit)
                failure = tr("it was killed");
            else if (exitCode != 0)
                failure = tr("exit status %1").arg(exitCode);
            ended(process, failure);
        });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A crash is followed by finished(); a failed start is not.
        if (error == QProcess::FailedToStart)
            ended(process, process->errorString());
    });
    auto* limit = new QTimer(process);
    limit->setSingleShot(true);
    // With the process as context, the timer's handler cannot run after the process is gone.
    connect(limit, &QTimer::timeout, process, [process] {
        process->setProperty(timedOutProperty, true);
        endGroup(process);
    });
    process->start();
    // The limit starts counting once start() is called, in milliseconds.
    limit->start(timeoutSeconds * 1000);
}

void EventCommand::ended(QProcess* process, const QString& failure)
{
    const QString path = pathOf(process);
    QString reason = failure;
    if (!failure.isEmpty()) {
        // Adds whatever stderr was not yet read, so the reason ends with the command's last words.
        QByteArray tail = process->property(errorTailProperty).toByteArray();
        tail += process->readAllStandardError();
        const QString line = lastLine(tail);
        if (!line.isEmpty())
            reason += QStringLiteral(": ") + line;
    }
    unlock(process);
    // Out of the children at once, so running() counts it no more.
    process->setParent(nullptr);
    process->disconnect(this);
    // deleteLater, because this runs inside one of the process's own signals.
    process->deleteLater();

    if (reason.isEmpty()) {
        ++succeededCount;
        emit finished(path);
    } else {
        ++failedCount;
        emit commandFailed(path, reason);
    }
    // A freed slot goes to the oldest waiting path before the idle check.
    startWaiting();
    if (isIdle())
        emit idle();
}

void EventCommand::startWaiting()
{
    while (!waiting.empty() && running() < maxRunning) {
        // Copied before pop_front(), which would invalidate a reference.
        const auto entry = waiting.front();
        waiting.pop_front();
        start(entry.first, entry.second);
    }
}
