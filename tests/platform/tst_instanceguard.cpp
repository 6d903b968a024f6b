// SPDX-License-Identifier: GPL-2.0-or-later
#include "guardtestsupport.h"
#include "instanceguard.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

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

// Whether another process finds @p id held by @p holder and its "raise" reaches it.
bool raisedByNextInstance(InstanceGuard& holder, const QString& id)
{
    QSignalSpy received(&holder, &InstanceGuard::messageReceived);
    return runSender(id, QStringLiteral("raise")) == 1 && received.count() == 1
        && received.at(0).at(0).toString() == QLatin1String("raise");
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
    void guardsInFoldersOfAnyLength_data();
    void guardsInFoldersOfAnyLength();
    void socketFileInTheWay();
    void foreignTemporaryFolderCannotSwitchTheGuardOff_data();
    void foreignTemporaryFolderCannotSwitchTheGuardOff();

private:
    QByteArray m_runtime;
    QByteArray m_temporary;
    QByteArray m_cache;
    QTemporaryDir m_files;
};

void TestInstanceGuard::initTestCase()
{
    m_runtime = qgetenv("XDG_RUNTIME_DIR");
    m_temporary = qgetenv("TMPDIR");
    m_cache = qgetenv("XDG_CACHE_HOME");
    QVERIFY(m_files.isValid());
    // Otherwise the guards would fall back to the shared temporary folder.
    QVERIFY(InstanceGuard::lockFilePath(freshId("where"))
                .startsWith(QString::fromLocal8Bit(m_runtime) + QLatin1Char('/')));
}

void TestInstanceGuard::cleanup()
{
    const std::pair<const char*, const QByteArray*> saved[] = { { "XDG_RUNTIME_DIR", &m_runtime },
        { "TMPDIR", &m_temporary }, { "XDG_CACHE_HOME", &m_cache } };
    for (const auto& [name, value] : saved) {
        if (value->isNull())
            qunsetenv(name);
        else
            qputenv(name, *value);
    }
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
    QTest::newRow("file with FFmpeg's file: prefix")
        << QStringLiteral("file:") + clip << clip << true;
    QTest::newRow("stream address with and without its closing slash")
        << QStringLiteral("http://192.168.1.20:8080") << QStringLiteral("http://192.168.1.20:8080/")
        << true;
    QTest::newRow("scheme and host in capitals")
        << QStringLiteral("RTSP://Camera.Local/live") << QStringLiteral("rtsp://camera.local/live")
        << true;
    QTest::newRow("default port written out")
        << QStringLiteral("rtsp://camera:554/live") << QStringLiteral("rtsp://camera/live") << true;
    QTest::newRow("dot segments in the path") << QStringLiteral("http://camera/a/../live")
                                              << QStringLiteral("http://camera/live") << true;
    QTest::newRow("two ports") << QStringLiteral("http://camera:8080/")
                               << QStringLiteral("http://camera:8081/") << false;
    QTest::newRow("paths differing in case")
        << QStringLiteral("http://camera/Live") << QStringLiteral("http://camera/live") << false;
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

void TestInstanceGuard::guardsInFoldersOfAnyLength_data()
{
    QTest::addColumn<bool>("runtimeSet");
    // A socket's path has room for about a hundred bytes; these folders leave no room.
    QTest::newRow("runtime folder of 120 characters") << true;
    QTest::newRow("no runtime folder, temporary folder of 120 characters") << false;
}

void TestInstanceGuard::guardsInFoldersOfAnyLength()
{
    QFETCH(bool, runtimeSet);
    QString folder = m_files.filePath(QStringLiteral("long-"));
    folder += QString(120 - folder.size(), QLatin1Char('x'));
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(QFile::setPermissions(
        folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // Inherited by the children below.
    if (runtimeSet) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(folder));
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(folder));
    }
    const QString id = freshId("long");
    QVERIFY2(InstanceGuard::lockFilePath(id).startsWith(folder + QLatin1Char('/')),
        qPrintable(InstanceGuard::lockFilePath(id)));

    // An ordinary start says nothing.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg)
                warnings << text;
        });
    auto guard = std::make_unique<InstanceGuard>(id);
    qInstallMessageHandler(previous);
    QCOMPARE(warnings, QStringList());
    QVERIFY(!guard->isRunning());

    // The second instance is refused and reaches the first.
    QVERIFY(raisedByNextInstance(*guard, id));

    // And the other way round, the holder being another process.
    guard.reset();
    QProcess holder;
    QVERIFY(startHolder(holder, id));
    InstanceGuard second(id);
    QVERIFY(second.isRunning());
    QVERIFY(second.sendMessage(QStringLiteral("quit"), 5000));
    QCOMPARE(nextLineOf(holder), QByteArray("got:quit\n"));
    QVERIFY(holder.waitForFinished(20000));
    QCOMPARE(holder.exitCode(), 0);
}

void TestInstanceGuard::socketFileInTheWay()
{
    // Something the holder cannot remove sits where its socket file would go.
    const QString id = freshId("blocked");
    QString socketFile = InstanceGuard::lockFilePath(id);
    socketFile.replace(QRegularExpression(QStringLiteral("\\.lock$")), QStringLiteral(".sock"));
    QVERIFY(QDir().mkpath(socketFile + QStringLiteral("/inside")));

    InstanceGuard guard(id);
    QVERIFY(!guard.isRunning());
    // It listens elsewhere, and the next instance finds it there.
    QVERIFY(raisedByNextInstance(guard, id));
}

void TestInstanceGuard::foreignTemporaryFolderCannotSwitchTheGuardOff_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("ownedByAnother");
    QTest::newRow("open to all (0777)") << 0777 << false;
    QTest::newRow("readable by others (0755)") << 0755 << false;
    QTest::newRow("owned by another user") << 0700 << true;
}

void TestInstanceGuard::foreignTemporaryFolderCannotSwitchTheGuardOff()
{
    QFETCH(int, mode);
    QFETCH(bool, ownedByAnother);
    if (ownedByAnother && ::geteuid() != 0)
        QSKIP("only root can give a folder to another user");

    // Without a runtime folder the guard's folder is in the temporary
    // directory, where anyone may make it first.
    QTemporaryDir temporary;
    QVERIFY(temporary.isValid());
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(temporary.path()));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(temporary.filePath(QStringLiteral("cache"))));
    const QString id = freshId("foreign");
    const QString usual = InstanceGuard::lockFilePath(id);
    const QString folder = QFileInfo(usual).path();
    QVERIFY(usual.startsWith(temporary.path() + QLatin1Char('/')));

    // Someone else's: they hold a lock of that name in it, as a running
    // instance would.
    QFile planted(usual);
    QVERIFY(planted.open(QIODevice::WriteOnly));
    QCOMPARE(::flock(planted.handle(), LOCK_EX | LOCK_NB), 0);
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), mode_t(mode)), 0);
    if (ownedByAnother)
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);

    // Said by the guard, and again when the test asks where its lock is.
    for (int said = 0; said < 2; ++said)
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("is not private to this user; guarding in ")));
    InstanceGuard guard(id);
    QVERIFY(!guard.isRunning());
    const QString fallback = InstanceGuard::lockFilePath(id);
    QVERIFY2(!fallback.startsWith(folder + QLatin1Char('/')), qPrintable(fallback));

    // Still one instance: the next is refused and reaches this one.
    QVERIFY(raisedByNextInstance(guard, id));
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
