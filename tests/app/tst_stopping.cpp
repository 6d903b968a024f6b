// SPDX-License-Identifier: GPL-2.0-or-later
#include "programrunner.h"
#include "recordingcheck.h"

#include <QDir>
#include <QElapsedTimer>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <fcntl.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

/**
 * A local HTTP server to give spy mode as its --source. Silent: it takes the
 * connection and never answers. Stalling: it sends an MJPEG stream in which a
 * square comes and goes, for a few seconds, then sends nothing more while
 * keeping the connection open. Live: it sends that stream until it is destroyed.
 * Noisy: it sends pictures with a band of noise until it is destroyed, which
 * move all the time and which the recorder cannot shrink much; the rest of the
 * picture stays still, so the noise is motion in one place rather than a
 * noisy camera.
 */
class StreamServer : public QObject
{
public:
    enum class Mode
    {
        Silent,
        Stalling,
        Live,
        Noisy
    };

    explicit StreamServer(Mode mode)
        : mode(mode)
    {
        connect(&server, &QTcpServer::newConnection, this, &StreamServer::accept);
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, this, &StreamServer::sendFrame);
        for (int seed = 0; mode == Mode::Noisy && seed < 8; ++seed) {
            cv::Mat frame(480, 640, CV_8UC3, cv::Scalar(60, 60, 60));
            cv::Mat band = frame(cv::Rect(0, 0, 640, 120));
            cv::RNG(uint64_t(seed) + 1).fill(band, cv::RNG::UNIFORM, 0, 256);
            std::vector<uchar> jpeg;
            cv::imencode(".jpg", frame, jpeg);
            pictures.append(
                QByteArray(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size())));
        }
        for (bool square : { false, true }) {
            if (mode == Mode::Noisy)
                break;
            cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(60, 60, 60));
            if (square)
                cv::rectangle(
                    frame, cv::Rect(80, 60, 160, 120), cv::Scalar(255, 255, 255), cv::FILLED);
            std::vector<uchar> jpeg;
            cv::imencode(".jpg", frame, jpeg);
            pictures.append(
                QByteArray(reinterpret_cast<const char*>(jpeg.data()), int(jpeg.size())));
        }
    }

    bool listen() { return server.listen(QHostAddress::LocalHost); }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/x").arg(server.serverPort()); }

    /** A client has connected (and waits for an answer, when silent). */
    bool connected() const { return !clients.isEmpty(); }
    /** Everything there is to send has been sent; nothing follows. */
    bool stalled() const { return sent >= frameCount; }
    int framesSent() const { return sent; }

private:
    static constexpr int frameCount = 40;

    void accept()
    {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            clients.append(client);
            if (mode != Mode::Silent && !stream) {
                stream = client;
                stream->write("HTTP/1.0 200 OK\r\n"
                              "Content-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n");
                timer.start();
            }
        }
    }

    void sendFrame()
    {
        if (!stream || (mode == Mode::Stalling && sent >= frameCount)) {
            timer.stop();
            return;
        }
        // Half a second with the square, half a second without; noise changes each time.
        const QByteArray& picture
            = pictures.at(mode == Mode::Noisy ? sent % pictures.size() : (sent / 5) % 2);
        stream->write("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: "
            + QByteArray::number(picture.size()) + "\r\n\r\n" + picture + "\r\n");
        ++sent;
    }

    Mode mode;
    QTcpServer server;
    QList<QTcpSocket*> clients;
    QPointer<QTcpSocket> stream;
    QTimer timer;
    QList<QByteArray> pictures;
    int sent = 0;
};

/** Starts the program with SIGTERM blocked, as a careless parent might: a signal sent stays
 * pending until the program unblocks it. */
class ProcessWithTerminationBlocked : public QProcess
{
protected:
    void setupChildProcess() override
    {
        sigset_t termination;
        sigemptyset(&termination);
        sigaddset(&termination, SIGTERM);
        sigprocmask(SIG_BLOCK, &termination, nullptr);
    }
};

QStringList spyOn(const QString& source, const QString& folder)
{
    return { QStringLiteral("--spy"), QStringLiteral("--source"), source, QStringLiteral("--path"),
        folder };
}

/** Starts the program with its standard output on a pipe whose reader has already gone. */
class ProcessWritingIntoBrokenPipe : public QProcess
{
public:
    ProcessWritingIntoBrokenPipe()
    {
        if (::pipe2(ends, O_CLOEXEC) == 0) {
            ::close(ends[0]);
            ends[0] = -1;
        }
    }
    ~ProcessWritingIntoBrokenPipe() override
    {
        if (ends[1] >= 0)
            ::close(ends[1]);
    }

protected:
    void setupChildProcess() override { ::dup2(ends[1], STDOUT_FILENO); }

private:
    int ends[2] = { -1, -1 };
};

/** The AVI recordings in @p folder, hidden temporaries included. */
QStringList recordingsIn(const QString& folder)
{
    return QDir(folder).entryList({ QStringLiteral("*.avi") }, QDir::Files | QDir::Hidden);
}

/**
 * Waits until a recording is open in @p folder and then until @p frames more
 * frames of @p server's stream have gone out; false when either does not
 * come. @p sentAtStart (if given) is what had gone out when it opened.
 */
bool recordingUnderWay(
    const QString& folder, const StreamServer& server, int frames, int* sentAtStart = nullptr)
{
    if (!QTest::qWaitFor([&] { return recordingsIn(folder).size() == 1; }, 20000))
        return false;
    const int sent = server.framesSent();
    if (sentAtStart)
        *sentAtStart = sent;
    return QTest::qWaitFor([&] { return server.framesSent() >= sent + frames; }, 30000);
}

/** Whether @p signalNumber is pending for the process @p pid, not yet taken by it. */
bool signalPending(qint64 pid, int signalNumber)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray& line : lines) {
        // Pending for a thread, and for the process as a whole.
        if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) {
            const qulonglong mask = line.mid(7).trimmed().toULongLong(nullptr, 16);
            if (mask & (1ULL << (signalNumber - 1)))
                return true;
        }
    }
    return false;
}

const std::pair<int, const char*> terminationSignals[]
    = { { SIGTERM, "SIGTERM" }, { SIGINT, "SIGINT" }, { SIGHUP, "SIGHUP" } };

} // namespace

/** Spy mode ends promptly and cleanly when told to, whatever its source is doing. */
class TestStopping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void terminatedWhileTheSourceHangs_data();
    void terminatedWhileTheSourceHangs();
    void signalRightAtStart();
    void streamThatCannotBeOpened();
    void signalClosesTheRecording_data();
    void signalClosesTheRecording();
    void signalClosesTheStartUpBox_data();
    void signalClosesTheStartUpBox();
    void closedStandardOutputDoesNotStopTheWatch();
    void killedRecordingIsRecoveredAtTheNextStart();

private:
    QTemporaryDir media;
};

void TestStopping::initTestCase()
{
    QVERIFY(media.isValid());
}

void TestStopping::terminatedWhileTheSourceHangs_data()
{
    QTest::addColumn<QString>("source");
    QTest::newRow("stream that does not answer its open") << QStringLiteral("silent");
    QTest::newRow("named pipe with a writer that sends nothing") << QStringLiteral("pipe");
    QTest::newRow("stream that stalls while read") << QStringLiteral("stalling");
}

void TestStopping::terminatedWhileTheSourceHangs()
{
    QFETCH(QString, source);
    QTemporaryDir folder;
    ProgramRunner runner;
    QProcess spy;

    // Each waits until the program is inside FFmpeg, held there by its source.
    if (source == QLatin1String("pipe")) {
        FifoSource pipe(media.filePath(QStringLiteral("silent.avi")));
        QVERIFY(pipe.isValid());
        runner.start(spy, spyOn(pipe.path(), folder.path()));
        // The program's open returns, and FFmpeg waits to read the footage's header.
        QVERIFY2(pipe.waitForReader(20000), qPrintable(spy.readAll()));
        ::kill(pid_t(spy.processId()), SIGTERM);
        QVERIFY2(spy.waitForFinished(2000), "still in the open of the pipe");
    } else {
        const bool silent = source == QLatin1String("silent");
        StreamServer server(silent ? StreamServer::Mode::Silent : StreamServer::Mode::Stalling);
        QVERIFY(server.listen());
        runner.start(spy, spyOn(server.url(), folder.path()));
        if (silent) {
            QTRY_VERIFY_WITH_TIMEOUT(server.connected(), 20000);
        } else {
            // A picture of the square shows that the stream was opened and read.
            QTRY_VERIFY_WITH_TIMEOUT(server.stalled()
                    && !QDir(folder.path()).entryList({ QStringLiteral("*.png") }).isEmpty(),
                20000);
        }
        ::kill(pid_t(spy.processId()), SIGTERM);
        QVERIFY2(spy.waitForFinished(2000), "still waiting for the stream");
    }
    QCOMPARE(spy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(spy.exitCode(), 0);
    // Only the event lines of the pictures it saved, each saying what moved; no
    // complaint of a library.
    const QStringList saved = QDir(folder.path()).entryList({ QStringLiteral("*.png") });
    const QString output = QString::fromLocal8Bit(spy.readAll());
    QCOMPARE(output.count(QLatin1Char('\n')), saved.size());
    for (const QString& picture : saved)
        QVERIFY2(output.contains(QLatin1Char(' ') + picture + QStringLiteral("  moved ")),
            qPrintable(output));
}

void TestStopping::signalRightAtStart()
{
    // Sent before the program's first instruction; a pipe that is never fed
    // would keep it waiting for ever if the signal were lost.
    FifoSource pipe(media.filePath(QStringLiteral("never.avi")));
    QVERIFY(pipe.isValid());
    QTemporaryDir folder;
    ProgramRunner runner;
    ProcessWithTerminationBlocked spy;
    runner.start(spy, spyOn(pipe.path(), folder.path()));
    QVERIFY(spy.waitForStarted());
    ::kill(pid_t(spy.processId()), SIGTERM);
    QVERIFY2(spy.waitForFinished(20000), "the signal was lost");
    QCOMPARE(spy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(spy.exitCode(), 0);
    // Only the event lines of the pictures it saved; no complaint of a library.
    const QStringList saved = QDir(folder.path()).entryList({ QStringLiteral("*.png") });
    const QString output = QString::fromLocal8Bit(spy.readAll());
    QCOMPARE(output.count(QLatin1Char('\n')), saved.size());
    for (const QString& picture : saved)
        QVERIFY2(
            output.contains(QLatin1Char(' ') + picture + QLatin1Char('\n')), qPrintable(output));
}

void TestStopping::streamThatCannotBeOpened()
{
    // A port nobody listens on any more: the stream is refused at once. That
    // a silent server is given up after its time is the source's own test.
    QString url;
    {
        StreamServer server(StreamServer::Mode::Silent);
        QVERIFY(server.listen());
        url = server.url();
    }
    ProgramRunner runner;
    QTemporaryDir folder;
    const ProgramRunner::Result result = runner.run(spyOn(url, folder.path()), 30000);
    QVERIFY2(result.finished, "the open never gave up");
    QCOMPARE(result.exitCode, 1);
    QCOMPARE(result.output, QStringLiteral("Could not open stream %1\n").arg(url));
}

void TestStopping::signalClosesTheRecording_data()
{
    QTest::addColumn<QList<int>>("sent");
    for (const auto& [number, name] : terminationSignals)
        QTest::newRow(name) << QList<int> { number };
    // The shell passes it on, and the kernel sends it again once the shell has gone.
    QTest::newRow("SIGHUP twice, as from a terminal that closes") << QList<int> { SIGHUP, SIGHUP };
}

void TestStopping::signalClosesTheRecording()
{
    QFETCH(QList<int>, sent);
    StreamServer server(StreamServer::Mode::Live);
    QVERIFY(server.listen());
    QTemporaryDir folder;
    ProgramRunner runner;
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    QProcess spy;
    runner.start(spy, spyOn(server.url(), folder.path()));

    // The square comes and goes every second: a recording opens and stays
    // open. Two seconds of footage in, it is a file worth completing.
    QVERIFY2(recordingUnderWay(folder.path(), server, 20),
        qPrintable(QString::fromLocal8Bit(spy.readAll())));
    const qint64 pid = spy.processId();
    // Never kill(0): that would be this test's own process group.
    QVERIFY2(spy.state() == QProcess::Running && pid > 0, "the program ended early");
    for (const int signalNumber : qAsConst(sent)) {
        ::kill(pid_t(pid), signalNumber);
        // Taken before the next is sent, since two of a kind pending count as
        // one; and the next follows at once, while the program is stopping,
        // not a polling interval later when it may be gone. (A process that
        // has gone has nothing pending either.)
        QElapsedTimer taking;
        taking.start();
        while (signalPending(pid, signalNumber) && taking.elapsed() < 2000) { }
        QVERIFY2(!signalPending(pid, signalNumber), "the signal was not taken");
    }
    // The stream goes on meanwhile, as a camera's would: wait in the event loop.
    QTRY_VERIFY2_WITH_TIMEOUT(
        spy.state() == QProcess::NotRunning, "the recording kept the program", 2000);
    QCOMPARE(spy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(spy.exitCode(), 0);

    QString why;
    QVERIFY2(onlyACompleteRecordingIn(folder.path(), &why), qPrintable(why));
}

void TestStopping::signalClosesTheStartUpBox_data()
{
    QTest::addColumn<int>("signalNumber");
    for (const auto& [number, name] : terminationSignals)
        QTest::newRow(name) << number;
}

void TestStopping::signalClosesTheStartUpBox()
{
    QFETCH(int, signalNumber);
    for (int i = 0; i <= 100; ++i) {
        if (QFile::exists(QStringLiteral("/dev/video%1").arg(i)))
            QSKIP("this machine has a video device node: no start-up box");
    }
    VirtualDisplay display;
    QVERIFY2(!display.name().isEmpty(), "cannot start Xvfb (package xvfb)");
    ProgramRunner runner;
    display.use(runner);
    QProcess window;
    runner.start(window, {});
    // Without a camera the window mode starts with a box that waits for an answer.
    QVERIFY2(display.waitForWindow(QStringLiteral("Error!"), 20000), qPrintable(window.readAll()));

    QVERIFY(window.processId() > 0);
    ::kill(pid_t(window.processId()), signalNumber);
    QVERIFY2(window.waitForFinished(2000), "the box kept the program");
    QCOMPARE(window.exitStatus(), QProcess::NormalExit);
    QCOMPARE(window.exitCode(), 0);
}

void TestStopping::closedStandardOutputDoesNotStopTheWatch()
{
    // As when piped into "head -2": the reader of standard output is gone
    // before the program's lines (two pictures, a summary) come.
    QTemporaryDir folder;
    QTemporaryDir media;
    const QString video = media.filePath(QStringLiteral("motion.avi"));
    // 8 s at 10 fps: a square appears at 3 s and goes at 5 s.
    QVERIFY(writeTestVideo(video, 80, 30, 50));
    ProgramRunner runner;
    ProcessWritingIntoBrokenPipe spy;
    runner.start(spy, spyOn(video, folder.path()));
    QVERIFY(spy.waitForFinished(60000));
    QCOMPARE(spy.exitStatus(), QProcess::NormalExit);
    QCOMPARE(spy.exitCode(), 0);
    // Standard error is still there, and nothing was said on it.
    QCOMPARE(QString::fromLocal8Bit(spy.readAll()), QString());
    QCOMPARE(QDir(folder.path()).entryList({ QStringLiteral("snapshot__*.png") }).size(), 2);
}

void TestStopping::killedRecordingIsRecoveredAtTheNextStart()
{
    StreamServer server(StreamServer::Mode::Noisy);
    QVERIFY(server.listen());
    QTemporaryDir folder;
    ProgramRunner runner;
    runner.setSetting(QStringLiteral("image_capture_mode"), QStringLiteral("false"));
    // A live recording lasts as long as it ran, at this many frames a second.
    const int recordedFps = 25;
    runner.setSetting(QStringLiteral("limit_fps"), QString::number(recordedFps));
    QProcess spy;
    QElapsedTimer running;
    running.start();
    runner.start(spy, spyOn(server.url(), folder.path()));
    QVERIFY2(recordingUnderWay(folder.path(), server, 60),
        qPrintable(QString::fromLocal8Bit(spy.readAll())));
    // As the OOM killer or a power cut would end it: no chance to finish the file.
    QVERIFY(spy.processId() > 0);
    ::kill(pid_t(spy.processId()), SIGKILL);
    const qint64 ranMs = running.elapsed();
    QVERIFY(spy.waitForFinished(5000));
    const QStringList cut = recordingsIn(folder.path());
    QCOMPARE(cut.size(), 1);
    // Visible to whoever looks into the folder, and named for what it is.
    QVERIFY2(cut.first().startsWith(QStringLiteral("vid"))
            && cut.first().contains(QStringLiteral(".zav-")),
        qPrintable(cut.first()));

    // The next start, on another source, finds it and makes it whole.
    const QString still = media.filePath(QStringLiteral("still.avi"));
    QVERIFY(writeTestVideo(still, 20, 0, 0));
    const ProgramRunner::Result next = runner.run(spyOn(still, folder.path()));
    QVERIFY2(next.finished && next.exitCode == 0, qPrintable(next.output));
    const QString finalName
        = cut.first().left(cut.first().indexOf(QStringLiteral(".zav-"))) + QStringLiteral(".avi");
    const QString recovered = QDir(folder.path()).filePath(finalName);
    QCOMPARE(next.output.count(QStringLiteral("Recovered a recording cut short: ")), 1);
    QVERIFY2(next.output.contains(
                 QStringLiteral("Recovered a recording cut short: %1\n").arg(recovered)),
        qPrintable(next.output));
    QString why;
    QVERIFY2(onlyACompleteRecordingIn(folder.path(), &why), qPrintable(why));
    // Only what FFmpeg still held in its buffer at the kill is lost, and the
    // recording is no longer than the run that made it.
    const int frames = decodableFrames(recovered);
    QVERIFY2(frames >= 40 && frames <= (ranMs / 1000 + 1) * recordedFps,
        qPrintable(QStringLiteral("%1 frames in %2 ms").arg(frames).arg(ranMs)));
}

QTEST_GUILESS_MAIN(TestStopping)
#include "tst_stopping.moc"
