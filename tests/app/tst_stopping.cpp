#include "programrunner.h"

#include <QDir>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <csignal>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace {

/**
 * A local HTTP server to give spy mode as its --source. Silent: it takes the
 * connection and never answers. Stalling: it sends an MJPEG stream in which a
 * square comes and goes, for a few seconds, then sends nothing more while
 * keeping the connection open.
 */
class StreamServer : public QObject
{
public:
    enum class Mode
    {
        Silent,
        Stalling
    };

    explicit StreamServer(Mode mode)
        : mode(mode)
    {
        connect(&server, &QTcpServer::newConnection, this, &StreamServer::accept);
        timer.setInterval(100);
        connect(&timer, &QTimer::timeout, this, &StreamServer::sendFrame);
        for (bool square : { false, true }) {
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

private:
    static constexpr int frameCount = 40;

    void accept()
    {
        while (QTcpSocket* client = server.nextPendingConnection()) {
            clients.append(client);
            if (mode == Mode::Stalling && !stream) {
                stream = client;
                stream->write("HTTP/1.0 200 OK\r\n"
                              "Content-Type: multipart/x-mixed-replace;boundary=frame\r\n\r\n");
                timer.start();
            }
        }
    }

    void sendFrame()
    {
        if (!stream || sent >= frameCount) {
            timer.stop();
            return;
        }
        // Half a second with the square, half a second without.
        const QByteArray& picture = pictures.at((sent / 5) % 2);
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
    // Only the event lines of the pictures it saved; no complaint of a library.
    const QStringList saved = QDir(folder.path()).entryList({ QStringLiteral("*.png") });
    const QString output = QString::fromLocal8Bit(spy.readAll());
    QCOMPARE(output.count(QLatin1Char('\n')), saved.size());
    for (const QString& picture : saved)
        QVERIFY2(
            output.contains(QLatin1Char(' ') + picture + QLatin1Char('\n')), qPrintable(output));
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

QTEST_GUILESS_MAIN(TestStopping)
#include "tst_stopping.moc"
