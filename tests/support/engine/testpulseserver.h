// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

/**
 * A PulseAudio server of the test's own, with one null sink ("null", heard
 * on "null.monitor"), in a private runtime folder: no sound card, and nothing
 * of the user's desktop is touched.
 */
class TestPulseServer
{
public:
    ~TestPulseServer();

    /** The programs it needs that are missing, with their Debian packages; empty when all are
     * there. */
    static QString missingPrograms();

    /** Starts the server and waits for its socket. Returns false with the reason in @p error. */
    bool start(QString* error);
    /** Ends the server. */
    void stop();

    /** The server's address in PULSE_SERVER's form. */
    QString address() const;
    /** An address where no server answers, in the same folder. */
    QString missingAddress() const;

    /** Runs pactl against the server (e.g. "suspend-sink", "null", "1"). */
    bool control(const QStringList& arguments, QString* error) const;
    /** Stops (@p frozen) or continues the server's process, as a server that hangs. */
    void freeze(bool frozen);
    /** Plays a sine of @p hertz into the null sink until the returned process ends. */
    std::unique_ptr<QProcess> playTone(double hertz) const;

private:
    void serverSignal(int signal);

    QTemporaryDir folder;
    QProcess server;
};
