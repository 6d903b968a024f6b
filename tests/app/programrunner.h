// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/**
 * Runs the built program in a private environment: its own settings store,
 * runtime folder (single-instance guard) and home, so runs never see the
 * developer's settings or a running copy of the program.
 */
class ProgramRunner
{
public:
    ProgramRunner();

    /** Stores a setting in the program's store before it starts. */
    void setSetting(const QString& key, const QString& value);

    QProcessEnvironment environment;

    /** Starts the program; the caller waits on or signals the process. */
    void start(QProcess& process, const QStringList& arguments) const;

    struct Result
    {
        int exitCode = -1;
        bool crashed = false;
        bool finished = false;
        QString output;
    };
    /** Runs the program to its end (at most @p timeoutMs). */
    Result run(const QStringList& arguments, int timeoutMs = 60000) const;

    QString homePath() const { return home.path(); }

private:
    QTemporaryDir home;
};

/**
 * An X server of the test's own (Xvfb), for the program's boxes and windows,
 * which the offscreen platform would never show to anyone.
 */
class VirtualDisplay
{
public:
    /** Starts the server and waits until it takes connections; see name(). */
    VirtualDisplay();
    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    /** The value of DISPLAY for it, such as ":12"; empty when it did not start. */
    QString name() const { return display; }
    /** Puts the display into @p runner's environment in place of the offscreen platform. */
    void use(ProgramRunner& runner) const;
    /** Waits (at most @p timeoutMs) until a window titled exactly @p title is shown on it. */
    bool waitForWindow(const QString& title, int timeoutMs) const;

private:
    QProcess server;
    QString display;
};

/** Writes an MJPEG AVI of @p frameCount grey 320x240 frames at 10 fps; a white square is shown in
 * the frames of [squareFrom, squareTo). */
bool writeTestVideo(const QString& fileName, int frameCount, int squareFrom, int squareTo);

/**
 * A named pipe for the program to read as its --source. A reader's open()
 * waits until a writer comes, so the program sits in its open until
 * waitForReader() returns, and reads footage only when it is fed.
 */
class FifoSource
{
public:
    /** Makes the pipe at @p path. */
    explicit FifoSource(const QString& path);
    ~FifoSource();
    FifoSource(const FifoSource&) = delete;
    FifoSource& operator=(const FifoSource&) = delete;

    bool isValid() const { return made; }
    QString path() const { return name; }

    /**
     * Waits (at most @p timeoutMs) until a reader has the pipe open, and
     * opens it for writing, which lets that reader's open() return.
     */
    bool waitForReader(int timeoutMs);
    /** Writes @p data to the reader, then closes: the reader sees the end of the footage. */
    bool feed(const QByteArray& data);

private:
    QString name;
    bool made = false;
    int fd = -1;
};
