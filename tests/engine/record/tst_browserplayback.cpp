// SPDX-License-Identifier: GPL-2.0-or-later
#include "enginetestsupport.h"
#include "framepipeline.h"
#include "soundtestsupport.h"

#include <QtTest>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUrl>

using RecordRequest = FramePipeline::RecordRequest;

namespace {

// Plays the recording muted (headless Chromium allows no sound without a
// gesture) and reports its end, or why not, back to the server. The script
// last on the page is held by the server until then, so the page does not
// finish loading and Chromium waits.
const char* const page = R"(<!DOCTYPE html>
<html><body><video id="video" muted src="recording.mp4"></video>
<script>
const video = document.getElementById('video');
const report = (text) => fetch('/result?' + encodeURIComponent(text));
video.addEventListener('ended',
    () => report('ended ' + video.duration + ' ' + video.currentTime + ' '
        + video.webkitAudioDecodedByteCount));
video.addEventListener('error', () => report('error ' + (video.error && video.error.code)));
video.play().catch((reason) => report('refused ' + reason));
</script>
<script src="/held.js"></script>
</body></html>
)";

/** Serves a page and a recording to the browser, and takes its report. */
class PageServer : public QObject
{
public:
    // The server listens on the local host at a port the system picks, and answers each request on
    // a socket when that socket has data to read.
    PageServer(const QString& recording)
        : recording(recording)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            // Takes every connection that is waiting, not just one, since several can arrive
            // before this slot runs.
            while (QTcpSocket* socket = server.nextPendingConnection())
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answer(socket); });
        });
        server.listen(QHostAddress::LocalHost);
    }

    QUrl pageUrl() const
    {
        // The port is read back from the server, because it was picked when listen() ran.
        return QUrl(QStringLiteral("http://127.0.0.1:%1/page.html").arg(server.serverPort()));
    }

    // Empty until the page reports; the test polls it, and answer() holds /held.js while it is
    // empty.
    QString result;

private:
    void answer(QTcpSocket* socket)
    {
        const QByteArray request = socket->readAll();
        // From a request line such as "GET /page.html HTTP/1.1" the second word is the path;
        // value(1) gives an empty path when it is missing, which ends in a 404.
        const QByteArray path = request.split(' ').value(1);
        if (path.startsWith("/result?")) {
            // mid(8) drops the eight characters of "/result?", leaving the text the page encoded.
            result = QUrl::fromPercentEncoding(path.mid(8));
            send(socket, "204 No Content", "text/plain", QByteArray());
            // Once the report is in, every held request for /held.js is answered, so the page
            // finishes loading and Chromium can dump the DOM and exit.
            for (QTcpSocket* waiting : qAsConst(held))
                send(waiting, "200 OK", "text/javascript", "//");
            held.clear();
        } else if (path == "/held.js") {
            // A request that arrives after the report is answered at once rather than held.
            if (result.isEmpty())
                held << socket;
            else
                send(socket, "200 OK", "text/javascript", "//");
        } else if (path == "/page.html") {
            send(socket, "200 OK", "text/html", page);
        } else if (path == "/recording.mp4") {
            QFile file(recording);
            file.open(QIODevice::ReadOnly);
            // The whole recording goes out in one response.
            send(socket, "200 OK", "video/mp4", file.readAll());
        } else {
            send(socket, "404 Not Found", "text/plain", QByteArray());
        }
    }

    static void send(
        QTcpSocket* socket, const char* status, const char* type, const QByteArray& body)
    {
        // Content-Length and "Connection: close" tell the browser where the body ends;
        // disconnectFromHost closes only after the pending data is written.
        socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + type
            + "\r\nContent-Length: " + QByteArray::number(body.size())
            + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QString recording;
    QTcpServer server;
    QList<QTcpSocket*> held;
};

} // namespace

/** An MP4 the program records plays in a real browser, to its end. */
class TestBrowserPlayback : public QObject
{
    Q_OBJECT

private slots:
    void mp4PlaysInChromium_data();
    void mp4PlaysInChromium();
};

void TestBrowserPlayback::mp4PlaysInChromium_data()
{
    QTest::addColumn<bool>("withSound");
    QTest::newRow("pictures only") << false;
    QTest::newRow("with sound") << true;
}

void TestBrowserPlayback::mp4PlaysInChromium()
{
    QFETCH(bool, withSound);
    const QString chromium = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (chromium.isEmpty())
        QSKIP("needs Debian's chromium (scripts/setup-debian.sh installs it)");

    // Three seconds of a camera at an uneven rate, recorded as MP4; fewer
    // frames than the encoder's queue holds, as they come all at once here.
    QTemporaryDir dir;
    QList<double> times;
    // The step depends on how many times are already listed: after 0 it is 0.07, then 0.07 again,
    // then 0.2, giving 0, 0.07, 0.14, 0.34, 0.41 and so on.
    for (double at = 0.0; at < 3.0; at += times.size() % 3 == 0 ? 0.2 : 0.07)
        times << at;
    // A last frame exactly at 3 s makes the recording span the three seconds the test checks for.
    times << 3.0;
    QList<QColor> colours;
    for (int i = 0; i < times.size(); ++i)
        colours << QColor::fromHsv((i * 7) % 360, 200, 200);
    PipelineEvents events;
    FramePipeline pipeline(events, SaveFileSystem::real());
    CaptureConfig config = testConfig(dir.path());
    config.videoFormat = CaptureConfig::VideoFormat::Mp4;
    std::vector<SoundChunk> sound;
    // Half a second of 440 Hz tone on each side of the pictures, in 20 ms chunks; without sound
    // the loop never runs and the list stays empty.
    for (double at = -0.5; withSound && at < 3.5; at += 0.02)
        sound.push_back(toneChunk(at, 0.02, 440.0));
    playLiveWithSound(pipeline, config, solidFrames(colours, QSize(320, 240)), times,
        { { 0, RecordRequest::Start }, { times.size() - 1, RecordRequest::Stop } }, sound, 0.05);
    QCOMPARE(events.recordings.size(), 1);
    QVERIFY(events.recordings.first().endsWith(QLatin1String(".mp4")));

    PageServer server(events.recordings.first());
    QProcess browser;
    browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Chromium's errors reach the test's output; the dumped page, written to standard output, is
    // thrown away.
    browser.setStandardOutputFile(QProcess::nullDevice());
    // The profile lives in the temporary folder, and the autoplay policy is set so the video
    // starts without a user gesture.
    browser.start(chromium,
        { QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
            QStringLiteral("--disable-gpu"), QStringLiteral("--disable-quic"),
            QStringLiteral("--no-first-run"), QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"), QStringLiteral("--disable-sync"),
            QStringLiteral("--user-data-dir=") + dir.filePath(QStringLiteral("profile")),
            QStringLiteral("--autoplay-policy=no-user-gesture-required"),
            QStringLiteral("--dump-dom"), server.pageUrl().toString() });
    QTRY_VERIFY_WITH_TIMEOUT(!server.result.isEmpty(), 60000);
    // The held script was released with the report, so Chromium should now finish on its own.
    browser.waitForFinished(30000);

    // "ended <duration> <position> <sound bytes decoded>"
    const QStringList words = server.result.split(QLatin1Char(' '));
    QCOMPARE(words.value(0), QStringLiteral("ended"));
    const double duration = words.value(1).toDouble();
    const double position = words.value(2).toDouble();
    // The reported duration must be within 0.1 s of the 3 s recorded, and the position within 0.05
    // s of the duration, which shows playback reached the end.
    QVERIFY2(qAbs(duration - 3.0) <= 0.1, qPrintable(server.result));
    QVERIFY2(qAbs(position - duration) <= 0.05, qPrintable(server.result));
    // The audio byte count must be positive exactly when the recording had sound.
    QVERIFY2((words.value(3).toLongLong() > 0) == withSound, qPrintable(server.result));
}

QTEST_MAIN(TestBrowserPlayback)
#include "tst_browserplayback.moc"
