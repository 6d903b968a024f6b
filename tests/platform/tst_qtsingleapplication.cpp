#include "qtsingleapplication.h"

#include <QProcess>
#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <cstdio>
#include <cstring>

// The test binary doubles as the other instances it needs:
//   --send <id> <message>  constructs the application; when another instance
//                          runs it sends the message and exits 1 (2 when that
//                          failed), otherwise it exits 0.
//   --hold <id>            becomes the first instance, prints "ready" and then
//                          every message it receives as "got:<message>";
//                          exits 1 when another instance already runs and
//                          quits cleanly on the message "quit".
// Messages on the command line and on stdout are percent-encoded UTF-8 so the
// test does not depend on the locale.

namespace {

QString decode(const char* arg)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(arg));
}

QByteArray encode(const QString& text)
{
    return text.toUtf8().toPercentEncoding();
}

int sendMode(int argc, char** argv)
{
    const QString id = decode(argv[2]);
    const QString message = decode(argv[3]);
    QtSingleApplication app(id, argc, argv);
    if (!app.isRunning())
        return 0;
    return app.sendMessage(message, 5000) ? 1 : 2;
}

int holdMode(int argc, char** argv)
{
    QtSingleApplication app(decode(argv[2]), argc, argv);
    if (app.isRunning())
        return 1;
    QObject::connect(&app, &QtSingleApplication::messageReceived, [](const QString& message) {
        std::printf("got:%s\n", encode(message).constData());
        std::fflush(stdout);
        if (message == QLatin1String("quit"))
            QCoreApplication::quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}

// Ids carry the test's pid so that parallel or repeated runs never meet.
QString uniqueId(const char* what)
{
    return QStringLiteral("zt-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(what));
}

QString mainId()
{
    return uniqueId("main");
}

} // namespace

class TestQtSingleApplication : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void firstInstanceIsNotRunning();
    void secondInstanceSendsMessage_data();
    void secondInstanceSendsMessage();
    void messageActivatesWindow_data();
    void messageActivatesWindow();
    void otherIdIsIndependent();
    void crashedFirstInstanceIsReplaced();

private:
    // Runs "--send" against @p id while this process keeps its event loop
    // going, so that it can answer; returns the child's exit code.
    int runSender(const QString& id, const QString& message);

    QtSingleApplication* app() const { return static_cast<QtSingleApplication*>(qApp); }
};

int TestQtSingleApplication::runSender(const QString& id, const QString& message)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--send"), QString::fromLatin1(encode(id)),
            QString::fromLatin1(encode(message)) });
    if (!finished.wait(20000)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

void TestQtSingleApplication::initTestCase()
{
    qRegisterMetaType<QProcess::ExitStatus>();
}

void TestQtSingleApplication::firstInstanceIsNotRunning()
{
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
    app()->setActivationWindow(&window, activateOnMessage);
    QCOMPARE(app()->activationWindow(), &window);
    QSignalSpy received(app(), &QtSingleApplication::messageReceived);

    QCOMPARE(runSender(mainId(), QStringLiteral("raise")), 1);

    QCOMPARE(received.count(), 1);
    QCOMPARE(bool(window.windowState() & Qt::WindowMinimized), minimizedAfter);
    QVERIFY(window.isVisible());
    app()->setActivationWindow(nullptr);
}

void TestQtSingleApplication::otherIdIsIndependent()
{
    QSignalSpy received(app(), &QtSingleApplication::messageReceived);
    // Alone with its id, the child is the first instance and sends nothing.
    QCOMPARE(runSender(uniqueId("other"), QStringLiteral("raise")), 0);
    QCOMPARE(runSender(mainId() + QStringLiteral("x"), QStringLiteral("raise")), 0);
    QTest::qWait(50);
    QCOMPARE(received.count(), 0);
}

void TestQtSingleApplication::crashedFirstInstanceIsReplaced()
{
    const QString id = uniqueId("crash");
    const QStringList holdArgs { QStringLiteral("--hold"), QString::fromLatin1(encode(id)) };

    QProcess first;
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    first.start(QCoreApplication::applicationFilePath(), holdArgs);
    QTRY_VERIFY_WITH_TIMEOUT(first.canReadLine(), 20000);
    QCOMPARE(first.readLine(), QByteArray("ready\n"));
    QCOMPARE(runSender(id, QStringLiteral("raise")), 1);
    QTRY_VERIFY(first.canReadLine());
    QCOMPARE(first.readLine(), QByteArray("got:raise\n"));

    // SIGKILL: no destructor runs, so the lock file and the socket stay behind.
    first.kill();
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitStatus(), QProcess::CrashExit);

    QCOMPARE(runSender(id, QStringLiteral("raise")), 0);

    // A new first instance takes over the stale socket name and is reachable.
    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QCoreApplication::applicationFilePath(), holdArgs);
    QTRY_VERIFY_WITH_TIMEOUT(second.canReadLine(), 20000);
    QCOMPARE(second.readLine(), QByteArray("ready\n"));
    QCOMPARE(runSender(id, QStringLiteral("again")), 1);
    QTRY_VERIFY(second.canReadLine());
    QCOMPARE(second.readLine(), QByteArray("got:again\n"));
    QCOMPARE(runSender(id, QStringLiteral("quit")), 1);
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, 20000);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--send") == 0)
        return sendMode(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "--hold") == 0)
        return holdMode(argc, argv);

    QtSingleApplication app(mainId(), argc, argv);
    if (app.isRunning()) {
        std::fprintf(stderr, "another test instance holds this id\n");
        return 3;
    }
    TestQtSingleApplication test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qtsingleapplication.moc"
