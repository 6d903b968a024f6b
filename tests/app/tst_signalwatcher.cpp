#include <signalwatcher.h>

#include <QSignalSpy>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

bool handledByDefault(int signalNumber)
{
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

} // namespace

class TestSignalWatcher : public QObject
{
    Q_OBJECT

private slots:
    void signalAsksForCleanEnd_data();
    void signalAsksForCleanEnd();
};

enum class Arrival
{
    WatcherRunning, // the event loop's usual case
    BeforeWatcher, // start-up: handlers installed, no application object or watcher yet
    PendingWhileBlocked, // sent before the program even ran, by a parent that blocked it
};
Q_DECLARE_METATYPE(Arrival)

void TestSignalWatcher::signalAsksForCleanEnd_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<Arrival>("arrival");
    QTest::newRow("SIGINT") << SIGINT << Arrival::WatcherRunning;
    QTest::newRow("SIGTERM") << SIGTERM << Arrival::WatcherRunning;
    QTest::newRow("SIGTERM before the watcher exists") << SIGTERM << Arrival::BeforeWatcher;
    QTest::newRow("SIGINT before the watcher exists") << SIGINT << Arrival::BeforeWatcher;
    QTest::newRow("SIGTERM pending while blocked") << SIGTERM << Arrival::PendingWhileBlocked;
}

void TestSignalWatcher::signalAsksForCleanEnd()
{
    QFETCH(int, signalNumber);
    QFETCH(Arrival, arrival);

    std::unique_ptr<SignalWatcher> watcher;
    switch (arrival) {
    case Arrival::WatcherRunning:
        watcher = std::make_unique<SignalWatcher>();
        QVERIFY(!handledByDefault(SIGINT));
        QVERIFY(!handledByDefault(SIGTERM));
        break;
    case Arrival::BeforeWatcher:
        SignalWatcher::installHandlers();
        QVERIFY(!handledByDefault(SIGINT));
        QVERIFY(!handledByDefault(SIGTERM));
        ::raise(signalNumber);
        break;
    case Arrival::PendingWhileBlocked: {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signalNumber);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        ::raise(signalNumber);
        SignalWatcher::installHandlers();
        sigset_t pending;
        sigpending(&pending);
        QVERIFY2(!sigismember(&pending, signalNumber), "the signal is still blocked");
        break;
    }
    }
    if (!watcher)
        watcher = std::make_unique<SignalWatcher>();
    QSignalSpy requested(watcher.get(), &SignalWatcher::terminationRequested);
    if (arrival == Arrival::WatcherRunning)
        ::raise(signalNumber);
    QVERIFY(requested.wait(2000));
    QCOMPARE(requested.count(), 1);
    // A second signal must not be caught again: if the clean end hangs, it ends the process.
    QVERIFY(handledByDefault(SIGINT));
    QVERIFY(handledByDefault(SIGTERM));
}

QTEST_GUILESS_MAIN(TestSignalWatcher)
#include "tst_signalwatcher.moc"
