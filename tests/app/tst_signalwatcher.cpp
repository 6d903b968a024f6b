#include <signalwatcher.h>

#include <QSignalSpy>
#include <QtTest>
#include <csignal>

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

void TestSignalWatcher::signalAsksForCleanEnd_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGTERM") << SIGTERM;
}

void TestSignalWatcher::signalAsksForCleanEnd()
{
    QFETCH(int, signalNumber);
    SignalWatcher watcher;
    QVERIFY(!handledByDefault(SIGINT));
    QVERIFY(!handledByDefault(SIGTERM));
    QSignalSpy requested(&watcher, &SignalWatcher::terminationRequested);

    ::raise(signalNumber);
    QVERIFY(requested.wait(2000));
    QCOMPARE(requested.count(), 1);
    // A second signal must not be caught again: if the clean end hangs, it ends the process.
    QVERIFY(handledByDefault(SIGINT));
    QVERIFY(handledByDefault(SIGTERM));
}

QTEST_GUILESS_MAIN(TestSignalWatcher)
#include "tst_signalwatcher.moc"
