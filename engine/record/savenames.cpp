// SPDX-License-Identifier: GPL-2.0-or-later
#include "savenames.h"

#include <QDateTime>
#include <QRegularExpression>

QString footageClock(double seconds, QChar separator, QChar millisecondSeparator)
{
    // Negative times become zero, so no minus sign reaches a name; the hours are never wrapped, so
    // 3725.4 seconds with '_' and '.' gives "01_02_05.400" and 100 hours gives "100_00_00.000".
    const qint64 ms = qMax<qint64>(0, qRound64(seconds * 1000.0));
    const QString field = QString(separator);
    return QString::number(ms / 3600000).rightJustified(2, QLatin1Char('0')) + field
        + QString::number(ms / 60000 % 60).rightJustified(2, QLatin1Char('0')) + field
        + QString::number(ms / 1000 % 60).rightJustified(2, QLatin1Char('0')) + millisecondSeparator
        + QString::number(ms % 1000).rightJustified(3, QLatin1Char('0'));
}

QString pictureBaseName(bool footage, double seconds)
{
    // The zero date "0000_00_00" marks footage: timeOfSavedFile() leaves the date out when the
    // year reads "0000".
    const QString when = footage
        ? QStringLiteral("0000_00_00__") + footageClock(seconds, QLatin1Char('_'), QLatin1Char('_'))
        : QDateTime::currentDateTime().toString(QStringLiteral("yyyy_MM_dd'__'hh_mm_ss_zzz"));
    return QStringLiteral("snapshot__") + when;
}

QString recordingBaseName(bool footage, double seconds)
{
    // A live name has month, day and time but no year.
    if (!footage)
        return QStringLiteral("vid")
            + QDateTime::currentDateTime().toString(QStringLiteral("MMdd'T'hhmmss"));
    // Whole seconds: the name has always had one-second resolution.
    const qint64 s = qMax<qint64>(0, qint64(seconds));
    // Truncates, so 51.9 seconds gives "vid0000T000051"; the hours are not wrapped, so 100 hours
    // gives "vid0000T1000000".
    return QStringLiteral("vid0000T%1%2%3")
        .arg(s / 3600, 2, 10, QLatin1Char('0'))
        .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(s % 60, 2, 10, QLatin1Char('0'));
}

namespace {

// Footage hours go past 99 in a long file; a live name always has two digits.
const QRegularExpression& pictureName()
{
    // Groups 1 to 7 are year, month, day, hours, minutes, seconds and milliseconds; the optional
    // "-N" counter matches but is not captured for the time.
    static const QRegularExpression pattern(
        QStringLiteral("^snapshot__(\\d{4})_(\\d{2})_(\\d{2})__(\\d{2,})_(\\d{2})_(\\d{2})_(\\d{3})"
                       "(-\\d+)?\\.png$"));
    return pattern;
}

const QRegularExpression& recordingName()
{
    // Groups 1 to 5 are month, day, hours, minutes and seconds; then come the optional counter and
    // either extension.
    static const QRegularExpression pattern(
        QStringLiteral("^vid(\\d{2})(\\d{2})T(\\d{2,})(\\d{2})(\\d{2})(-\\d+)?\\.(avi|mp4)$"));
    return pattern;
}

} // namespace

bool isSavedFileName(const QString& fileName)
{
    return pictureName().match(fileName).hasMatch() || recordingName().match(fileName).hasMatch();
}

QString timeOfSavedFile(const QString& fileName)
{
    // For example, "snapshot__0000_00_00__00_00_51_300-2.png" gives "00:00:51.300", and a live
    // picture gets its "yyyy-MM-dd " in front.
    QRegularExpressionMatch match = pictureName().match(fileName);
    if (match.hasMatch()) {
        const QString time
            = QStringLiteral("%1:%2:%3.%4")
                  .arg(match.captured(4), match.captured(5), match.captured(6), match.captured(7));
        if (match.captured(1) == QLatin1String("0000"))
            return time;
        return QStringLiteral("%1-%2-%3 ")
                   .arg(match.captured(1), match.captured(2), match.captured(3))
            + time;
    }
    match = recordingName().match(fileName);
    if (!match.hasMatch())
        return QString();
    const QString time
        = QStringLiteral("%1:%2:%3").arg(match.captured(3), match.captured(4), match.captured(5));
    // Month "00" marks footage, because a wall-clock month is never "00"; "vid0000T000051.avi"
    // gives "00:00:51".
    if (match.captured(1) == QLatin1String("00"))
        return time;
    return QStringLiteral("%1-%2 ").arg(match.captured(1), match.captured(2)) + time;
}
