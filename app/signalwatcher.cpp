// SPDX-License-Identifier: GPL-2.0-or-later
#include "signalwatcher.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the watcher's notifier.
int signalPipe[2] = { -1, -1 };

const int terminationSignals[] = { SIGINT, SIGTERM, SIGHUP };

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

void onTerminationSignal(int signalNumber)
{
    // Only async-signal-safe work here: the event loop picks the byte up.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
    // The clean end waits for the camera to let go; should that hang, a second
    // Ctrl-C or SIGTERM ends the process the default way. A second SIGHUP does
    // not: a closing terminal sends it twice, once from the shell and once
    // from the kernel when the shell has gone.
    setHandler(SIGINT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);
    errno = savedErrno;
}

// A handler rather than SIG_IGN: an ignored signal stays ignored in the
// programs we start (event commands), where pipelines rely on SIGPIPE.
void onBrokenPipe(int) { }

} // namespace

void SignalWatcher::installHandlers()
{
    if (signalPipe[0] >= 0)
        return;
    // A socket pair rather than a pipe only for its flags; it needs no event
    // loop, so it can exist long before the application object.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0) {
        signalPipe[0] = signalPipe[1] = -1;
        return;
    }
    for (const int signalNumber : terminationSignals)
        setHandler(signalNumber, onTerminationSignal);
    // Writing to a reader that went away then fails with EPIPE, which the
    // console output shrugs off: a watcher piped into "head" keeps watching.
    setHandler(SIGPIPE, onBrokenPipe);

    // A signal mask survives exec(): a parent that blocked these signals would
    // otherwise leave them pending for ever and the program deaf to them.
    sigset_t caught;
    sigemptyset(&caught);
    for (const int signalNumber : terminationSignals)
        sigaddset(&caught, signalNumber);
    sigaddset(&caught, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &caught, nullptr);
}

SignalWatcher::SignalWatcher(QObject* parent)
    : QObject(parent)
{
    installHandlers();
    if (signalPipe[1] < 0)
        return;
    // Level-triggered: a byte written before this notifier existed is seen at
    // the first pass of the event loop.
    notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &SignalWatcher::readSignal);
}

SignalWatcher::~SignalWatcher()
{
    setHandler(SIGINT, SIG_DFL);
    setHandler(SIGTERM, SIG_DFL);
    // The run is over; a terminal closing now must not change how it ends.
    setHandler(SIGHUP, SIG_IGN);
    delete notifier;
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalWatcher::quitOnTermination()
{
    connect(this, &SignalWatcher::terminationRequested, this, [] { QCoreApplication::exit(0); });
}

int SignalWatcher::exec()
{
    // exit() ends the loops running when it is called; QCoreApplication::exec()
    // starts afresh, so a signal taken in an earlier box would be lost.
    if (requested)
        return 0;
    return QCoreApplication::exec();
}

bool SignalWatcher::terminationWasRequested() const
{
    return requested;
}

void SignalWatcher::readSignal()
{
    char buffer[16];
    while (::read(signalPipe[1], buffer, sizeof buffer) > 0) { }
    if (requested)
        return;
    requested = true;
    emit terminationRequested();
}
