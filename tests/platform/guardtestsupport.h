// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include <cstdio>

class QProcess;

/**
 * @file
 * The instance guard tests' binaries double as the other instances they need:
 *   --send <id> <message>  makes a guard; when another instance holds the id it
 *                          sends the message and exits 1 (2 when that failed),
 *                          otherwise it exits 0.
 *   --hold <id>            becomes the holder, prints "ready" and then every
 *                          message it receives as "got:<message>"; exits 1 when
 *                          another instance holds the id and quits cleanly on
 *                          the message "quit".
 * Ids and messages on the command line and on stdout are percent-encoded UTF-8
 * so the tests do not depend on the locale.
 */

QByteArray encodeForChild(const QString& text);
QString decodeFromChild(const char* arg);

/**
 * Runs "--send @p id @p message" while this process keeps its event loop
 * going, so that a guard held here can answer. Returns the child's exit code,
 * or -1 when it crashed or hung.
 */
int runSender(const QString& id, const QString& message);

/**
 * Starts "--hold @p id", followed by @p extraArguments, and waits for its
 * "ready"; false when it did not come.
 */
bool startHolder(QProcess& holder, const QString& id, const QStringList& extraArguments = {});

/** The holder's next line of output, or an empty array when none came in time. */
QByteArray nextLineOf(QProcess& holder);

/** The "--send" side, for a guard (or single application) already made for the id. */
template <class Guard> int sendThrough(Guard& guard, const char* encodedMessage)
{
    if (!guard.isRunning())
        return 0;
    return guard.sendMessage(decodeFromChild(encodedMessage), 5000) ? 1 : 2;
}

/** The "--hold" side, for a guard (or single application) already made for the id. */
template <class Guard> int holdUntilQuit(Guard& guard)
{
    if (guard.isRunning())
        return 1;
    QObject::connect(&guard, &Guard::messageReceived, [](const QString& message) {
        std::printf("got:%s\n", encodeForChild(message).constData());
        std::fflush(stdout);
        if (message == QLatin1String("quit"))
            QCoreApplication::quit();
    });
    std::printf("ready\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
