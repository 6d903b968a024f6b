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

/** Writes an MJPEG AVI of @p frameCount grey 320x240 frames at 10 fps; a white square is shown in
 * the frames of [squareFrom, squareTo). */
bool writeTestVideo(const QString& fileName, int frameCount, int squareFrom, int squareTo);
