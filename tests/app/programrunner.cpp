// SPDX-License-Identifier: GPL-2.0-or-later
#include "programrunner.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>
#include <cerrno>
#include <fcntl.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <sys/stat.h>
#include <unistd.h>

ProgramRunner::ProgramRunner()
    : environment(QProcessEnvironment::systemEnvironment())
{
    // "config" and "runtime" become XDG_CONFIG_HOME and XDG_RUNTIME_DIR below. Both sit inside the
    // temporary home, which QTemporaryDir removes when the runner goes.
    QDir(home.path()).mkpath(QStringLiteral("config"));
    QDir(home.path()).mkpath(QStringLiteral("runtime"));
    // The runtime folder is kept to its owner, the mode the XDG base directory rules ask of
    // XDG_RUNTIME_DIR; Qt warns about a runtime folder that other users can enter.
    QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    // Offscreen unless VirtualDisplay::use() takes this key out again to put the program's windows
    // on a test X server.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
}

void ProgramRunner::setSetting(const QString& key, const QString& value)
{
    // Writes the INI file under the runner's config folder directly. sync() flushes it at once, so
    // a program started afterwards reads the value.
    QSettings store(
        home.filePath(QStringLiteral("config/zav/zav-videocamera.conf")), QSettings::IniFormat);
    store.setValue(key, value);
    store.sync();
}

void ProgramRunner::start(QProcess& process, const QStringList& arguments) const
{
    process.setProcessEnvironment(environment);
    // Merged channels put the program's error output into Result::output too, in the order the two
    // were written.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(home.path());
    process.start(QStringLiteral(ZAV_PROGRAM), arguments);
}

ProgramRunner::Result ProgramRunner::run(const QStringList& arguments, int timeoutMs) const
{
    QProcess process;
    start(process, arguments);
    Result result;
    // On a timeout the process is killed and waited for, so exitStatus(), exitCode() and readAll()
    // below read a finished process; a killed run then also counts as crashed.
    result.finished = process.waitForFinished(timeoutMs);
    if (!result.finished) {
        process.kill();
        process.waitForFinished();
    }
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    result.exitCode = process.exitCode();
    result.output = QString::fromLocal8Bit(process.readAll());
    return result;
}

VirtualDisplay::VirtualDisplay()
{
    // -displayfd: the server picks a free display and names it on standard
    // output once it takes connections, so parallel tests never collide.
    server.start(QStringLiteral("Xvfb"),
        { QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
            QStringLiteral("0"), QStringLiteral("1024x768x24"), QStringLiteral("-nolisten"),
            QStringLiteral("tcp") });
    // Each wait allows 20 seconds. On a failure display stays empty, which name() then reports.
    if (!server.waitForStarted(20000))
        return;
    // With -displayfd 1 the server writes its display number as one line, such as "12\n", once it
    // takes connections; that line becomes ":12".
    while (!server.canReadLine()) {
        if (!server.waitForReadyRead(20000))
            return;
    }
    const QByteArray number = server.readLine().trimmed();
    if (!number.isEmpty())
        display = QLatin1Char(':') + QString::fromLatin1(number);
}

VirtualDisplay::~VirtualDisplay()
{
    // Nothing to stop when the server never started or has already ended.
    if (server.state() == QProcess::NotRunning)
        return;
    server.terminate();
    // terminate() asks politely (SIGTERM); only a server still running after 20 seconds is killed.
    // The last wait reaps it either way.
    if (!server.waitForFinished(20000))
        server.kill();
    server.waitForFinished();
}

void VirtualDisplay::use(ProgramRunner& runner) const
{
    // Without QT_QPA_PLATFORM and WAYLAND_DISPLAY the program can only reach the X server named in
    // DISPLAY, not a session inherited from the test's own environment.
    runner.environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    runner.environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    runner.environment.insert(QStringLiteral("DISPLAY"), display);
}

bool VirtualDisplay::waitForWindow(const QString& title, int timeoutMs) const
{
    QProcess search;
    // Built from the system environment, not a runner's, with DISPLAY pointed at this server.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), display);
    search.setProcessEnvironment(environment);
    // --sync returns once such a window is mapped.
    search.start(QStringLiteral("xdotool"),
        { QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--name"),
            QLatin1Char('^') + QRegularExpression::escape(title) + QLatin1Char('$') });
    if (!search.waitForFinished(timeoutMs)) {
        search.kill();
        search.waitForFinished();
        return false;
    }
    // xdotool exits with 0 only when it found such a window.
    return search.exitStatus() == QProcess::NormalExit && search.exitCode() == 0;
}

bool writeTestVideo(const QString& fileName, int frameCount, int squareFrom, int squareTo)
{
    // CAP_OPENCV_MJPEG selects OpenCV's built-in MJPEG writer, so the file is written without an
    // FFmpeg backend.
    cv::VideoWriter writer(fileName.toStdString(), cv::CAP_OPENCV_MJPEG,
        cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0, cv::Size(320, 240));
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frameCount; ++i) {
        cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(60, 60, 60));
        if (i >= squareFrom && i < squareTo)
            cv::rectangle(frame, cv::Rect(80, 60, 160, 120), cv::Scalar(255, 255, 255), cv::FILLED);
        writer.write(frame);
    }
    return true;
}

FifoSource::FifoSource(const QString& path)
    : name(path)
{
    // made records whether this object created the pipe; only then does the destructor unlink it.
    // mkfifo fails when something already exists at the path.
    made = ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

FifoSource::~FifoSource()
{
    if (fd >= 0)
        ::close(fd);
    if (made)
        ::unlink(QFile::encodeName(name).constData());
}

bool FifoSource::waitForReader(int timeoutMs)
{
    // Opening for writing without blocking fails (ENXIO) until a reader is there.
    const QByteArray path = QFile::encodeName(name);
    // qWaitFor calls the lambda repeatedly, handling events in between, until it returns true or
    // the time is up. Once an open succeeds, the descriptor is kept for feed().
    return QTest::qWaitFor(
        [this, &path] {
            if (fd < 0)
                fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            return fd >= 0;
        },
        timeoutMs);
}

bool FifoSource::feed(const QByteArray& data)
{
    if (fd < 0)
        return false;
    // Blocking from here: the pipe holds less than a video, the reader takes the rest.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    qint64 done = 0;
    while (done < data.size()) {
        const ssize_t written = ::write(fd, data.constData() + done, size_t(data.size() - done));
        // An interrupted write is retried. A failing or zero-byte write ends the loop, and the
        // size check below then reports false.
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            break;
        done += written;
    }
    ::close(fd);
    // Reset so the destructor does not close the descriptor a second time; a later feed() returns
    // false.
    fd = -1;
    return done == data.size();
}
