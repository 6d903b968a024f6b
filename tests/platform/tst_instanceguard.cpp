#include "guardtestsupport.h"
#include "instanceguard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <sys/types.h>

// Child modes are described in guardtestsupport.h. Every guard of a run, its
// children's too, lives in a runtime folder of the run's own (see main()), so
// runs never meet each other or a real instance of the program.

namespace {

// The id of a guard nobody holds yet, different for every call.
QString freshId(const char* what)
{
    static int counter = 0;
    return QStringLiteral("zt-%1-%2").arg(QLatin1String(what)).arg(++counter);
}

// The pid of a process that has ended and been reaped.
qint64 deadPid()
{
    QProcess child;
    child.start(QStringLiteral("/bin/true"), QStringList());
    if (!child.waitForStarted())
        return -1;
    const qint64 pid = child.processId();
    child.waitForFinished();
    return pid;
}

// What a QLockFile writes: pid, application name, host name.
QByteArray qtLockFileContents(qint64 pid, const QString& host)
{
    return QByteArray::number(pid) + "\nzav-videocamera\n" + host.toUtf8() + '\n';
}

// Ends a process the test had started, however the test function returns.
struct KillOnExit
{
    qint64 pid = 0;
    ~KillOnExit()
    {
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }
};

} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void leftoverLockFileDoesNotBlock_data();
    void leftoverLockFileDoesNotBlock();
    void secondProcessReachesHolder_data();
    void secondProcessReachesHolder();
    void sameIdTwiceInOneProcess();
    void differentSourcesRunSideBySide();
    void killedHolderReleasesGuard_data();
    void killedHolderReleasesGuard();
    void spyGuardIdNamesOneSource_data();
    void spyGuardIdNamesOneSource();
    void unsafeRuntimeFolderIsNotUsed_data();
    void unsafeRuntimeFolderIsNotUsed();

private:
    QByteArray m_runtime;
    QTemporaryDir m_files;
};

void TestInstanceGuard::initTestCase()
{
    m_runtime = qgetenv("XDG_RUNTIME_DIR");
    QVERIFY(m_files.isValid());
    // Otherwise the guards would fall back to the shared temporary folder.
    QVERIFY(InstanceGuard::lockFilePath(freshId("where"))
                .startsWith(QString::fromLocal8Bit(m_runtime) + QLatin1Char('/')));
}

void TestInstanceGuard::cleanup()
{
    qputenv("XDG_RUNTIME_DIR", m_runtime);
}

void TestInstanceGuard::leftoverLockFileDoesNotBlock_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("readOnly");

    const QString host = QSysInfo::machineHostName();
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("garbage") << QByteArray("\x00\xff\x13garbage\n\n\x7f", 12) << false;
    QTest::newRow("another host's holder")
        << qtLockFileContents(4242, QStringLiteral("some-other-host.example")) << false;
    QTest::newRow("dead pid on this host") << qtLockFileContents(deadPid(), host) << false;
    QTest::newRow("unrelated live pid on this host") << qtLockFileContents(1, host) << false;
    QTest::newRow("read-only file") << QByteArray("123\n") << true;
}

void TestInstanceGuard::leftoverLockFileDoesNotBlock()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, readOnly);

    const QString id = freshId("leftover");
    const QString path = InstanceGuard::lockFilePath(id);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(contents), qint64(contents.size()));
    file.close();
    if (readOnly)
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner));

    {
        // Taken at once: no holder to ask, nothing to wait out.
        InstanceGuard guard(id);
        QVERIFY(!guard.isRunning());

        // And it is a working holder that the next process finds.
        QSignalSpy received(&guard, &InstanceGuard::messageReceived);
        QCOMPARE(runSender(id, QStringLiteral("hello")), 1);
        QCOMPARE(received.count(), 1);
        QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("hello"));
    }
    // Ending cleanly leaves nothing behind, not even the old file.
    QVERIFY(!QFile::exists(path));
}

void TestInstanceGuard::secondProcessReachesHolder_data()
{
    QTest::addColumn<QString>("message");
    QTest::newRow("word") << QStringLiteral("raise");
    QTest::newRow("empty") << QString();
    QTest::newRow("non-ASCII on several lines") << QStringLiteral("caf\u00e9\n\u6444\u50cf\n");
    QTest::newRow("long") << QString(100000, QLatin1Char('x'));
}

void TestInstanceGuard::secondProcessReachesHolder()
{
    QFETCH(QString, message);
    const QString id = freshId("message");
    InstanceGuard guard(id);
    QVERIFY(!guard.isRunning());
    QSignalSpy received(&guard, &InstanceGuard::messageReceived);

    // 1: the child found the id held and its message confirmed.
    QCOMPARE(runSender(id, message), 1);

    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), message);
}

void TestInstanceGuard::sameIdTwiceInOneProcess()
{
    const QString id = freshId("twice");
    auto first = std::make_unique<InstanceGuard>(id);
    QVERIFY(!first->isRunning());
    // The holder has nobody to send to.
    QVERIFY(!first->sendMessage(QStringLiteral("raise"), 100));

    InstanceGuard second(id);
    QVERIFY(second.isRunning());

    first.reset();
    InstanceGuard third(id);
    QVERIFY(!third.isRunning());
    QSignalSpy received(&third, &InstanceGuard::messageReceived);
    QCOMPARE(runSender(id, QStringLiteral("to third")), 1);
    QCOMPARE(received.count(), 1);
}

void TestInstanceGuard::differentSourcesRunSideBySide()
{
    const QString video0 = spyGuardId(QStringLiteral("/dev/video0"));
    const QString video2 = spyGuardId(QStringLiteral("/dev/video2"));

    QProcess first;
    QProcess second;
    QVERIFY(startHolder(first, video0));
    QVERIFY(startHolder(second, video2));
    InstanceGuard here(spyGuardId(m_files.filePath(QStringLiteral("clip.avi"))));
    QVERIFY(!here.isRunning());

    // Each message goes to the holder of its own source only.
    QCOMPARE(runSender(video2, QStringLiteral("to-2")), 1);
    QCOMPARE(runSender(video0, QStringLiteral("to-0")), 1);
    QCOMPARE(nextLineOf(first), QByteArray("got:to-0\n"));
    QCOMPARE(nextLineOf(second), QByteArray("got:to-2\n"));

    const std::pair<QProcess*, QString> holders[] = { { &first, video0 }, { &second, video2 } };
    for (const auto& [holder, id] : holders) {
        QCOMPARE(runSender(id, QStringLiteral("quit")), 1);
        // Its end may already have been seen while the sender ran.
        QTRY_COMPARE_WITH_TIMEOUT(holder->state(), QProcess::NotRunning, 20000);
        QCOMPARE(holder->exitStatus(), QProcess::NormalExit);
        QCOMPARE(holder->exitCode(), 0);
    }
}

void TestInstanceGuard::killedHolderReleasesGuard_data()
{
    QTest::addColumn<bool>("withChild");
    QTest::newRow("alone") << false;
    // Like a file manager or player the program opened: what it inherits must
    // not keep the guard alive after the holder is gone.
    QTest::newRow("left a child process running") << true;
}

void TestInstanceGuard::killedHolderReleasesGuard()
{
    QFETCH(bool, withChild);
    const QString id = freshId("killed");
    QProcess holder;
    QVERIFY(startHolder(
        holder, id, withChild ? QStringList { QStringLiteral("--with-child") } : QStringList()));
    KillOnExit child;
    if (withChild) {
        const QByteArray line = nextLineOf(holder);
        QVERIFY2(line.startsWith("child:"), line.constData());
        child.pid = line.mid(6).trimmed().toLongLong();
        QVERIFY(child.pid > 0);
        QCOMPARE(::kill(pid_t(child.pid), 0), 0);
    }
    QCOMPARE(runSender(id, QStringLiteral("are you there")), 1);

    // SIGKILL: no destructor runs, so the lock file and the socket stay behind.
    holder.kill();
    QVERIFY(holder.waitForFinished(20000));
    QCOMPARE(holder.exitStatus(), QProcess::CrashExit);
    QVERIFY(QFile::exists(InstanceGuard::lockFilePath(id)));

    InstanceGuard next(id);
    QVERIFY(!next.isRunning());
    // The new holder took over the socket name too.
    QSignalSpy received(&next, &InstanceGuard::messageReceived);
    QCOMPARE(runSender(id, QStringLiteral("again")), 1);
    QCOMPARE(received.count(), 1);
    QCOMPARE(received.at(0).at(0).toString(), QStringLiteral("again"));
}

void TestInstanceGuard::spyGuardIdNamesOneSource_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("same");

    // Relative names are relative to m_files, see the test.
    const QString clip = m_files.filePath(QStringLiteral("clip.avi"));
    const QString other = m_files.filePath(QStringLiteral("other.avi"));
    const QString link = m_files.filePath(QStringLiteral("link.avi"));
    QVERIFY(QFile(clip).open(QIODevice::WriteOnly));
    QVERIFY(QFile(other).open(QIODevice::WriteOnly));
    QVERIFY(QFile::exists(link) || QFile::link(clip, link));
    QVERIFY(QDir(m_files.path()).mkpath(QStringLiteral("sub")));

    QTest::newRow("two device nodes")
        << QStringLiteral("/dev/video0") << QStringLiteral("/dev/video2") << false;
    QTest::newRow("device node and a file") << QStringLiteral("/dev/video0") << clip << false;
    QTest::newRow("two files") << clip << other << false;
    QTest::newRow("two stream addresses")
        << QStringLiteral("rtsp://camera/one") << QStringLiteral("rtsp://camera/two") << false;
    QTest::newRow("file by relative and absolute path")
        << QStringLiteral("clip.avi") << clip << true;
    QTest::newRow("file through a detour")
        << m_files.filePath(QStringLiteral("sub/../clip.avi")) << clip << true;
    QTest::newRow("file through a symbolic link") << link << clip << true;
}

void TestInstanceGuard::spyGuardIdNamesOneSource()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, same);

    const QString before = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_files.path()));
    const QString firstId = spyGuardId(first);
    const QString secondId = spyGuardId(second);
    QVERIFY(QDir::setCurrent(before));

    QCOMPARE(firstId == secondId, same);
    // What must differ is where the guards meet, not only the ids.
    QCOMPARE(InstanceGuard::lockFilePath(firstId) == InstanceGuard::lockFilePath(secondId), same);
}

void TestInstanceGuard::unsafeRuntimeFolderIsNotUsed_data()
{
    QTest::addColumn<QString>("runtime");

    const QString shared = m_files.filePath(QStringLiteral("shared"));
    QVERIFY(QDir().mkpath(shared));
    QVERIFY(QFile::setPermissions(shared,
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
            | QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther
            | QFileDevice::ExeOther));
    const QString link = m_files.filePath(QStringLiteral("link-to-runtime"));
    QVERIFY(QFile::exists(link) || QFile::link(QString::fromLocal8Bit(m_runtime), link));

    QTest::newRow("readable by others") << shared;
    QTest::newRow("symbolic link to a private folder") << link;
    QTest::newRow("missing") << m_files.filePath(QStringLiteral("missing"));
}

void TestInstanceGuard::unsafeRuntimeFolderIsNotUsed()
{
    QFETCH(QString, runtime);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

    const QString path = InstanceGuard::lockFilePath(freshId("unsafe"));
    // Falls back to a private folder elsewhere rather than giving up.
    QVERIFY(!path.isEmpty());
    QVERIFY2(!path.startsWith(runtime + QLatin1Char('/')), qPrintable(path));
    QVERIFY2(
        !path.startsWith(QString::fromLocal8Bit(m_runtime) + QLatin1Char('/')), qPrintable(path));
}

int main(int argc, char** argv)
{
    if (argc == 4 && std::strcmp(argv[1], "--send") == 0) {
        QCoreApplication app(argc, argv);
        InstanceGuard guard(decodeFromChild(argv[2]));
        return sendThrough(guard, argv[3]);
    }
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--hold") == 0) {
        QCoreApplication app(argc, argv);
        InstanceGuard guard(decodeFromChild(argv[2]));
        if (argc == 4 && std::strcmp(argv[3], "--with-child") == 0) {
            // Once the guard is held, start a process that outlives this one.
            QTimer::singleShot(0, [] {
                QProcess sleeper;
                sleeper.setProgram(QStringLiteral("sleep"));
                sleeper.setArguments({ QStringLiteral("300") });
                sleeper.setStandardOutputFile(QProcess::nullDevice());
                qint64 pid = 0;
                if (sleeper.startDetached(&pid))
                    std::printf("child:%lld\n", pid);
                else
                    std::printf("child:none\n");
                std::fflush(stdout);
            });
        }
        return holdUntilQuit(guard);
    }

    // Inherited by the children, so they meet here and nowhere else.
    QTemporaryDir runtime;
    if (!runtime.isValid())
        return 3;
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));

    QCoreApplication app(argc, argv);
    TestInstanceGuard test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceguard.moc"
