#include "signalwatcher.h"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// [0] is written by the handler, [1] read by the watcher's notifier.
int signalPipe[2] = { -1, -1 };

void setHandlers(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void onTerminationSignal(int signalNumber)
{
    // Only async-signal-safe work here: the event loop picks the byte up.
    const int savedErrno = errno;
    const char byte = static_cast<char>(signalNumber);
    const ssize_t written = ::write(signalPipe[0], &byte, 1);
    (void)written;
    // The clean end waits for the camera to let go; should that hang, a second
    // Ctrl-C or SIGTERM ends the process the default way.
    setHandlers(SIG_DFL);
    errno = savedErrno;
}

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
    setHandlers(onTerminationSignal);

    // A signal mask survives exec(): a parent that blocked these signals would
    // otherwise leave them pending for ever and the program deaf to them.
    sigset_t termination;
    sigemptyset(&termination);
    sigaddset(&termination, SIGINT);
    sigaddset(&termination, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &termination, nullptr);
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
    setHandlers(SIG_DFL);
    delete notifier;
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void SignalWatcher::readSignal()
{
    char buffer[16];
    while (::read(signalPipe[1], buffer, sizeof buffer) > 0) { }
    emit terminationRequested();
}
