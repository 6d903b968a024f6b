// SPDX-License-Identifier: GPL-2.0-or-later
#include "guardtestsupport.h"
#include "instanceguard.h"
#include "qtsingleapplication.h"

#include <QProcess>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <cstdio>
#include <cstring>

// Child modes are described in guardtestsupport.h.

namespace {

// Ids carry the test's pid so that parallel or repeated runs never meet.
QString uniqueId(const char* what)
{
    // Pid first, then the name: for pid 4242 and "crash" this gives "zt-4242-crash", so parallel
    // or repeated runs always get different ids.
    return QStringLiteral("zt-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(what));
}

// The id that main() holds for the whole run, so children sent with it find it held and reach this
// process.
QString mainId()
{
    return uniqueId("main");
}

} // namespace

// Every slot runs inside the one QtSingleApplication that main() created as the holder of
// mainId(), so they share its state and its messageReceived signal.
class TestQtSingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void firstInstanceIsNotRunning();
    void secondInstanceSendsMessage_data();
    void secondInstanceSendsMessage();
    void messageActivatesWindow_data();
    void messageActivatesWindow();
    void otherIdIsIndependent();
    void crashedFirstInstanceIsReplaced();
    void leftoverLockFileDoesNotBlock();

private:
    // qApp is the QtSingleApplication built at the end of main(); the cast holds only in that test
    // mode, since the child modes return before any test object exists.
    QtSingleApplication* app() const { return static_cast<QtSingleApplication*>(qApp); }
};

void TestQtSingleApplication::firstInstanceIsNotRunning()
{
    // main() already stops with 3 if the id was held, so this confirms that the application's own
    // view agrees.
    QVERIFY(!app()->isRunning());
    // There is nobody to send to.
    QVERIFY(!app()->sendMessage(QStringLiteral("raise"), 100));
}

void TestQtSingleApplication::secondInstanceSendsMessage_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("raise") << QStringLiteral("raise");
    QTest::newRow("empty") << QString();
    QTest::newRow("non-ASCII") << QStringLiteral("caf\u00e9 \u6444\u50cf");
    QTest::newRow("several lines") << QStringLiteral("one\ntwo\n");
    QTest::newRow("long") << QString(100000, QLatin1Char('x'));
}

void TestQtSingleApplication::secondInstanceSendsMessage()
{
    QFETCH(QString, message);
    QSignalSpy received(app(), &QtSingleApplication::messageReceived);

    // 1 means the child found mainId() held by this process and its message went through; the spy
    // must then hold exactly one call with the same text, including the empty and the
    // 100000-character rows.
    QCOMPARE(runSender(mainId(), message), 1);

    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), message);
}

void TestQtSingleApplication::messageActivatesWindow_data()
{
    QTest::addColumn<bool>("activateOnMessage");
    QTest::addColumn<bool>("minimizedAfter");
    QTest::newRow("activate on message") << true << false;
    QTest::newRow("only notify") << false << true;
}

void TestQtSingleApplication::messageActivatesWindow()
{
    QFETCH(bool, activateOnMessage);
    QFETCH(bool, minimizedAfter);

    QWidget window;
    window.showMinimized();
    QVERIFY(window.windowState() & Qt::WindowMinimized);
    // With activateOnMessage true the message restores the minimized window; with false it only
    // notifies, so the window stays minimized. It stays visible in both rows.
    app()->setActivationWindow(&window, activateOnMessage);
    QCOMPARE(app()->activationWindow(), &window);
    QSignalSpy received(app(), &QtSingleApplication::messageReceived);

    QCOMPARE(runSender(mainId(), QStringLiteral("raise")), 1);

    QCOMPARE(received.count(), 1);
    QCOMPARE(bool(window.windowState() & Qt::WindowMinimized), minimizedAfter);
    QVERIFY(window.isVisible());
    // The window is local to this test; clearing it keeps later tests from acting on a destroyed
    // widget.
    app()->setActivationWindow(nullptr);
}

void TestQtSingleApplication::otherIdIsIndependent()
{
    QSignalSpy received(app(), &QtSingleApplication::messageReceived);
    // Alone with its id, the child is the first instance and sends nothing.
    QCOMPARE(runSender(uniqueId("other"), QStringLiteral("raise")), 0);
    // An id that only extends mainId() by one character is still a different guard, so this child
    // also becomes its own first instance.
    QCOMPARE(runSender(mainId() + QStringLiteral("x"), QStringLiteral("raise")), 0);
    // Gives any stray delivery time to arrive before asserting that none did.
    QTest::qWait(50);
    QCOMPARE(received.count(), 0);
}

void TestQtSingleApplication::crashedFirstInstanceIsReplaced()
{
    const QString id = uniqueId("crash");

    QProcess first;
    QVERIFY(startHolder(first, id));
    // Proves the holder is reachable before it is killed, so the later 0 is due to the kill alone.
    QCOMPARE(runSender(id, QStringLiteral("raise")), 1);
    QCOMPARE(nextLineOf(first), QByteArray("got:raise\n"));

    // SIGKILL: no destructor runs, so the lock file and the socket stay behind.
    first.kill();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    // The leftovers of the killed holder do not count as a holder: the child becomes the first
    // instance and returns 0.
    QCOMPARE(runSender(id, QStringLiteral("raise")), 0);

    // A new first instance takes over the stale socket name and is reachable.
    QProcess second;
    QVERIFY(startHolder(second, id));
    QCOMPARE(runSender(id, QStringLiteral("again")), 1);
    QCOMPARE(nextLineOf(second), QByteArray("got:again\n"));
    // "quit" ends the holder normally, but its end may be seen only after runSender returned,
    // hence the polling wait.
    QCOMPARE(runSender(id, QStringLiteral("quit")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
}

void TestQtSingleApplication::leftoverLockFileDoesNotBlock()
{
    // The guard's own tests cover other leftovers; this one is about the
    // application object using that guard.
    const QString id = uniqueId("leftover");
    // A lock file with junk contents sits where the guard for this id would lock.
    QFile lock(InstanceGuard::lockFilePath(id));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    QVERIFY(lock.write("garbage") > 0);
    lock.close();

    // 0: the child became the first instance instead of trying to reach one.
    QCOMPARE(runSender(id, QStringLiteral("raise")), 0);
}

int main(int argc, char** argv)
{
    // Child mode "--send id message": its exit code is what sendThrough returns for this
    // application.
    if (argc == 4 && std::strcmp(argv[1], "--send") == 0) {
        QtSingleApplication app(decodeFromChild(argv[2]), argc, argv);
        return sendThrough(app, argv[3]);
    }
    // Child mode "--hold id": stays the first instance for the id until it is told to quit.
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0) {
        QtSingleApplication app(decodeFromChild(argv[2]), argc, argv);
        return holdUntilQuit(app);
    }

    // The test process itself holds mainId(), so the "--send" children started by the tests reach
    // it.
    QtSingleApplication app(mainId(), argc, argv);
    // If another process already holds the id, messages would go there instead of here, so the run
    // stops with 3.
    if (app.isRunning()) {
        std::fprintf(stderr, "another test instance holds this id\n");
        return 3;
    }
    TestQtSingleApplication test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtsingleapplication.moc"
