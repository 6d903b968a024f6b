// SPDX-License-Identifier: GPL-2.0-or-later
#include "motionsummary.h"

#include <QCoreApplication>

QString motionPercentText(const MotionSummary& motion)
{
    // An empty box means there was no motion, so the text is empty rather than "0.0".
    if (motion.isEmpty())
        return QString();
    // Fixed notation with one decimal and a '.' separator whatever the locale: 7.43 gives "7.4".
    return QString::number(motion.percent, 'f', 1);
}

QString motionBoxText(const MotionSummary& motion)
{
    if (motion.isEmpty())
        return QString();
    return QStringLiteral("%1,%2 %3x%4")
        .arg(motion.box.x())
        .arg(motion.box.y())
        .arg(motion.box.width())
        .arg(motion.box.height());
}

QString motionSummaryText(const MotionSummary& motion)
{
    if (motion.isEmpty())
        return QString();
    // Only the sentence around the two values is translated; the numbers keep the event command's
    // format.
    return QCoreApplication::translate("MotionSummary", "moved %1% at %2")
        .arg(motionPercentText(motion), motionBoxText(motion));
}
