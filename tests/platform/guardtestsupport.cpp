// SPDX-License-Identifier: GPL-2.0-or-later
#include "guardtestsupport.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QSignalSpy>

namespace {
// Upper bound in milliseconds for every wait on a child: a sender that has not finished, or a
// holder that has printed no full line, by then counts as hung.
constexpr int kChildTimeoutMs = 20000;
}

QByteArray encodeForChild(const QString& text)
{
    // Percent-encoding UTF-8 leaves only ASCII bytes, so callers can pass the result through
    // QString::fromLatin1 onto the command line without loss.
    return text.toUtf8().toPercentEncoding();
}

QString decodeFromChild(const char* arg)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(arg));
}

int runSender(const QString& id, const QString& message)
{
    // QSignalSpy can record the finished signal's arguments only once QProcess::ExitStatus is a
    // registered metatype.
    qRegisterMetaType<QProcess::ExitStatus>();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The spy waits by running an event loop, so a guard held in this process can still answer the
    // child; a blocking waitForFinished would stall it.
    QSignalSpy finished(&child, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
    child.start(QCoreApplication::applicationFilePath(),
        { QStringLiteral("--send"), QString::fromLatin1(encodeForChild(id)),
            QString::fromLatin1(encodeForChild(message)) });
    if (!finished.wait(kChildTimeoutMs)) {
        child.kill();
        child.waitForFinished();
        return -1;
    }
    return child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
}

bool startHolder(QProcess& holder, const QString& id, const QStringList& extraArguments)
{
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(),
        QStringList { QStringLiteral("--hold"), QString::fromLatin1(encodeForChild(id)) }
            + extraArguments);
    // Any first line other than "ready", including the empty array from a timeout, counts as a
    // failed start.
    return nextLineOf(holder) == "ready\n";
}

QByteArray nextLineOf(QProcess& holder)
{
    const QDeadlineTimer deadline(kChildTimeoutMs);
    // A read may bring only part of a line, so this keeps waiting; all waits together share one
    // deadline rather than each getting the full timeout.
    while (!holder.canReadLine()) {
        if (!holder.waitForReadyRead(int(deadline.remainingTime())))
            return QByteArray();
    }
    return holder.readLine();
}
