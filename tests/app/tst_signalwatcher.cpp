#include <signalwatcher.h>

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <memory>
#include <unistd.h>
#include <utility>

namespace {

bool handledByDefault(int signalNumber)
{
    struct sigaction current = {};
    sigaction(signalNumber, nullptr, &current);
    return current.sa_handler == SIG_DFL;
}

/** Raises a signal once, the moment the first dialog or box is shown. */
class RaiseWhenShown : public QObject
{
public:
    explicit RaiseWhenShown(int signalNumber)
        : signalNumber(signalNumber)
    {
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<QDialog*>(watched)) {
            qApp->removeEventFilter(this);
            ::raise(signalNumber);
        }
        return false;
    }

private:
    int signalNumber;
};

} // namespace

class TestSignalWatcher : public QObject
{
    Q_OBJECT

private slots:
    void signalAsksForCleanEnd_data();
    void signalAsksForCleanEnd();
    void signalEndsEveryLoop_data();
    void signalEndsEveryLoop();
    void brokenPipeNeitherKillsNorIsPassedOn();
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
    QTest::newRow("SIGHUP") << SIGHUP << Arrival::WatcherRunning;
    QTest::newRow("SIGTERM before the watcher exists") << SIGTERM << Arrival::BeforeWatcher;
    QTest::newRow("SIGINT before the watcher exists") << SIGINT << Arrival::BeforeWatcher;
    QTest::newRow("SIGHUP before the watcher exists") << SIGHUP << Arrival::BeforeWatcher;
    QTest::newRow("SIGTERM pending while blocked") << SIGTERM << Arrival::PendingWhileBlocked;
    QTest::newRow("SIGHUP pending while blocked") << SIGHUP << Arrival::PendingWhileBlocked;
}

void TestSignalWatcher::signalAsksForCleanEnd()
{
    QFETCH(int, signalNumber);
    QFETCH(Arrival, arrival);

    std::unique_ptr<SignalWatcher> watcher;
    switch (arrival) {
    case Arrival::WatcherRunning:
        watcher = std::make_unique<SignalWatcher>();
        for (int caught : { SIGINT, SIGTERM, SIGHUP })
            QVERIFY(!handledByDefault(caught));
        break;
    case Arrival::BeforeWatcher:
        SignalWatcher::installHandlers();
        for (int caught : { SIGINT, SIGTERM, SIGHUP })
            QVERIFY(!handledByDefault(caught));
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
    QVERIFY(watcher->terminationWasRequested());
    // A second Ctrl-C or SIGTERM must not be caught again: if the clean end
    // hangs, it ends the process.
    QVERIFY(handledByDefault(SIGINT));
    QVERIFY(handledByDefault(SIGTERM));
    // A closing terminal sends SIGHUP twice; the second one must not kill the
    // clean end under way, nor be reported again.
    QVERIFY(!handledByDefault(SIGHUP));
    ::raise(SIGHUP);
    QVERIFY(!requested.wait(50));
    QCOMPARE(requested.count(), 1);
}

enum class Box
{
    Nothing,
    MessageBox, // QMessageBox::warning, as the start-up check and the window show them
    Dialog, // a dialog run with exec(), as the settings dialogs are
};
Q_DECLARE_METATYPE(Box)

void TestSignalWatcher::signalEndsEveryLoop_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<Box>("box");
    // Before the application's loop, like the start-up box when no camera is
    // installed, or a box the window shows while it is built.
    QTest::addColumn<bool>("beforeTheLoop");

    const std::pair<int, const char*> caught[]
        = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGHUP, "SIGHUP" } };
    for (const auto& [number, name] : caught) {
        QTest::addRow("%s, nothing open", name) << number << Box::Nothing << false;
        QTest::addRow("%s, message box in the loop", name) << number << Box::MessageBox << false;
        QTest::addRow("%s, dialog in the loop", name) << number << Box::Dialog << false;
        QTest::addRow("%s, message box before the loop", name) << number << Box::MessageBox << true;
        QTest::addRow("%s, dialog before the loop", name) << number << Box::Dialog << true;
    }
}

void TestSignalWatcher::signalEndsEveryLoop()
{
    QFETCH(int, signalNumber);
    QFETCH(Box, box);
    QFETCH(bool, beforeTheLoop);

    SignalWatcher watcher;
    watcher.quitOnTermination();
    RaiseWhenShown raiser(signalNumber);

    // Should a loop survive the signal, the test fails instead of hanging.
    bool gaveUp = false;
    QTimer lastResort;
    lastResort.setSingleShot(true);
    connect(&lastResort, &QTimer::timeout, [&gaveUp] {
        gaveUp = true;
        if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
            dialog->reject();
        QCoreApplication::exit(99);
    });
    lastResort.start(10000);

    int answer = -1;
    const auto openBox = [box, signalNumber, &answer] {
        switch (box) {
        case Box::Nothing:
            ::raise(signalNumber);
            break;
        case Box::MessageBox:
            answer = QMessageBox::warning(nullptr, QStringLiteral("Error!"),
                QStringLiteral("Videocameras are not installed!"), QMessageBox::Yes,
                QMessageBox::Yes);
            break;
        case Box::Dialog: {
            QDialog dialog;
            answer = dialog.exec();
            break;
        }
        }
    };
    if (beforeTheLoop)
        openBox();
    else
        QTimer::singleShot(0, openBox);
    const int exitCode = watcher.exec();

    QVERIFY2(!gaveUp, "a loop went on after the signal");
    QCOMPARE(exitCode, 0);
    QVERIFY(watcher.terminationWasRequested());
    QVERIFY(!QApplication::activeModalWidget());
    // Nobody answered: the signal is no "Yes", and a dialog's changes are not taken.
    if (box == Box::MessageBox)
        QVERIFY(answer != QMessageBox::Yes);
    if (box == Box::Dialog)
        QCOMPARE(answer, int(QDialog::Rejected));
}

void TestSignalWatcher::brokenPipeNeitherKillsNorIsPassedOn()
{
    SignalWatcher watcher;
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    ::close(ends[0]);
    // Without a handler the write would end this process.
    errno = 0;
    QCOMPARE(::write(ends[1], "x", 1), ssize_t(-1));
    QCOMPARE(errno, EPIPE);
    ::close(ends[1]);

    // A program started from here (an event command) gets SIGPIPE's default
    // action, which only an ignored signal would not give it.
    QProcess child;
    child.start(QStringLiteral("/bin/sh"),
        { QStringLiteral("-c"),
            QStringLiteral("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status") });
    QVERIFY(child.waitForFinished(20000));
    bool ok = false;
    const qulonglong ignored = child.readAllStandardOutput().trimmed().toULongLong(&ok, 16);
    QVERIFY(ok);
    QCOMPARE(ignored & (1ULL << (SIGPIPE - 1)), 0ULL);
}

QTEST_MAIN(TestSignalWatcher)
#include "tst_signalwatcher.moc"
