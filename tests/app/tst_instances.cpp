// SPDX-License-Identifier: GPL-2.0-or-later
#include "instanceguard.h"
#include "programrunner.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <memory>

namespace {

/** Runs @p make as if in the program run by @p runner: with its runtime folder. */
template <class Make> auto inRunnersRuntime(const ProgramRunner& runner, Make make)
{
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR",
        QFile::encodeName(runner.environment.value(QStringLiteral("XDG_RUNTIME_DIR"))));
    auto made = make();
    qputenv("XDG_RUNTIME_DIR", saved);
    return made;
}

QString summary(const QString& folder)
{
    // The square of the test video comes and goes: two pictures, each listed
    // with its time in the video and what moved, then the summary.
    return QStringLiteral("00:00:03.000 snapshot__0000_00_00__00_00_03_000.png  "
                          "moved 25.0% at 80,60 160x120\n"
                          "00:00:05.000 snapshot__0000_00_00__00_00_05_000.png  "
                          "moved 25.0% at 80,60 160x120\n"
                          "Saved 2 pictures and 0 recordings in %1\n")
        .arg(QFileInfo(folder).absoluteFilePath());
}

} // namespace

/**
 * Which runs may run side by side: one window per user, one console watcher
 * per source, and help and version always.
 */
class TestInstances : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void spiesOnTheSameSource_data();
    void spiesOnTheSameSource();
    void leftoverLockFileDoesNotBlockSpy_data();
    void leftoverLockFileDoesNotBlockSpy();
    void consoleActionsBesideTheWindow_data();
    void consoleActionsBesideTheWindow();
    void secondWindowRaisesTheFirst();

private:
    QTemporaryDir media;
    QString motionVideo;
    QByteArray motionFootage;
};

void TestInstances::initTestCase()
{
    // A spy that ends early must fail the test, not kill it while it feeds a pipe.
    std::signal(SIGPIPE, SIG_IGN);
    QVERIFY(media.isValid());
    motionVideo = media.filePath(QStringLiteral("motion.avi"));
    // 8 s at 10 fps: a square appears at 3 s and goes at 5 s, which saves two pictures.
    QVERIFY(writeTestVideo(motionVideo, 80, 30, 50));
    QFile file(motionVideo);
    QVERIFY(file.open(QIODevice::ReadOnly));
    motionFootage = file.readAll();
}

void TestInstances::spiesOnTheSameSource_data()
{
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("refused");
    QTest::newRow("another file runs side by side") << QStringLiteral("other") << false;
    QTest::newRow("the same file is refused") << QStringLiteral("first") << true;
    QTest::newRow("the same file by a link is refused") << QStringLiteral("link") << true;
}

void TestInstances::spiesOnTheSameSource()
{
    QFETCH(QString, second);
    QFETCH(bool, refused);

    // Pipes as sources keep each spy in its open, holding its guard, until fed.
    FifoSource first(media.filePath(QStringLiteral("first.avi")));
    FifoSource other(media.filePath(QStringLiteral("other.avi")));
    QVERIFY(first.isValid() && other.isValid());
    const QString link = media.filePath(QStringLiteral("link.avi"));
    QFile::remove(link);
    QVERIFY(QFile::link(first.path(), link));
    const QString secondSource = second == QLatin1String("other") ? other.path()
        : second == QLatin1String("link")                         ? link
                                                                  : first.path();

    ProgramRunner runner;
    QTemporaryDir firstFolder;
    QTemporaryDir secondFolder;
    QProcess firstSpy;
    runner.start(firstSpy,
        { QStringLiteral("--spy"), QStringLiteral("--source"), first.path(),
            QStringLiteral("--path"), firstFolder.path() });
    QVERIFY2(first.waitForReader(20000), qPrintable(firstSpy.readAll()));

    QProcess secondSpy;
    runner.start(secondSpy,
        { QStringLiteral("--spy"), QStringLiteral("--source"), secondSource,
            QStringLiteral("--path"), secondFolder.path() });
    if (refused) {
        QVERIFY(secondSpy.waitForFinished(20000));
        QCOMPARE(secondSpy.exitStatus(), QProcess::NormalExit);
        QCOMPARE(secondSpy.exitCode(), 1);
        QCOMPARE(QString::fromLocal8Bit(secondSpy.readAll()),
            QStringLiteral("Another zav-videocamera already watches %1.\n").arg(secondSource));
    } else {
        QVERIFY2(other.waitForReader(20000), qPrintable(secondSpy.readAll()));
        // Both are in their open now; the second ends with its own footage.
        QVERIFY(other.feed(motionFootage));
        QVERIFY(secondSpy.waitForFinished(30000));
        QCOMPARE(secondSpy.exitCode(), 0);
        QCOMPARE(QString::fromLocal8Bit(secondSpy.readAll()), summary(secondFolder.path()));
    }

    // The first spy watched on, whatever happened to the second.
    QVERIFY(first.feed(motionFootage));
    QVERIFY(firstSpy.waitForFinished(30000));
    QCOMPARE(firstSpy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(firstSpy.exitCode(), 0);
    QCOMPARE(QString::fromLocal8Bit(firstSpy.readAll()), summary(firstFolder.path()));
}

void TestInstances::leftoverLockFileDoesNotBlockSpy_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("garbage") << QByteArray("\x00\xff\x13garbage\n\x7f", 13) << false;
    QTest::newRow("process that has ended") << QByteArray("4194303\n") << false;
    QTest::newRow("process on another host")
        << QByteArray("1\nzav-videocamera\nsome-other-host\n") << false;
    QTest::newRow("read-only") << QByteArray("1\n") << true;
}

void TestInstances::leftoverLockFileDoesNotBlockSpy()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, readOnly);
    ProgramRunner runner;
    const QString lockPath = inRunnersRuntime(
        runner, [this] { return InstanceGuard::lockFilePath(spyGuardId(motionVideo)); });
    QVERIFY(lockPath.startsWith(runner.environment.value(QStringLiteral("XDG_RUNTIME_DIR"))));
    {
        QFile lock(lockPath);
        QVERIFY(lock.open(QIODevice::WriteOnly));
        lock.write(contents);
    }
    if (readOnly)
        QVERIFY(QFile::setPermissions(lockPath, QFileDevice::ReadOwner));

    QTemporaryDir folder;
    const ProgramRunner::Result result = runner.run({ QStringLiteral("--spy"),
        QStringLiteral("--source"), motionVideo, QStringLiteral("--path"), folder.path() });
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);
    QCOMPARE(result.output, summary(folder.path()));
    // The holder cleans up after itself, leftovers included.
    QVERIFY(!QFile::exists(lockPath));
}

void TestInstances::consoleActionsBesideTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("help") << QStringList { QStringLiteral("--help") } << QStringLiteral("--spy");
    QTest::newRow("version") << QStringList { QStringLiteral("--version") }
                             << QStringLiteral("zav-videocamera 1.2.2\n");
    QTest::newRow("spy on a video") << QStringList { QStringLiteral("--spy"),
        QStringLiteral("--source"), QString(), QStringLiteral("--path"), QString() }
                                    << QString();
}

void TestInstances::consoleActionsBesideTheWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir folder;
    if (arguments.size() > 1) {
        arguments[2] = motionVideo;
        arguments[4] = folder.path();
        expected = summary(folder.path());
    }

    ProgramRunner runner;
    // This process stands in for the running window: it holds the window's guard.
    const auto window = inRunnersRuntime(
        runner, [] { return std::make_unique<InstanceGuard>(QStringLiteral("zav-videocamera")); });
    QVERIFY(!window->isRunning());
    QSignalSpy messages(window.get(), &InstanceGuard::messageReceived);

    const ProgramRunner::Result result = runner.run(arguments);
    QVERIFY2(result.finished && !result.crashed, qPrintable(result.output));
    QCOMPARE(result.exitCode, 0);
    QVERIFY2(result.output.contains(expected), qPrintable(result.output));
    QCOMPARE(messages.count(), 0);
}

void TestInstances::secondWindowRaisesTheFirst()
{
    ProgramRunner runner;
    const auto window = inRunnersRuntime(
        runner, [] { return std::make_unique<InstanceGuard>(QStringLiteral("zav-videocamera")); });
    QSignalSpy messages(window.get(), &InstanceGuard::messageReceived);

    QProcess second;
    runner.start(second, {});
    // The holder answers only while its event loop runs, so wait here, not on the process.
    QVERIFY(messages.wait(20000));
    QCOMPARE(messages.first().first().toString(), QStringLiteral("raise"));
    QVERIFY(second.waitForFinished(20000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 1);
    QCOMPARE(QString::fromLocal8Bit(second.readAll()), QString());
}

QTEST_GUILESS_MAIN(TestInstances)
#include "tst_instances.moc"
