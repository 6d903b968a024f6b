// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * How much of the picture a motion event saw move, and where, in the words the
 * console, the window and the event command use.
 */

#include <QMetaType>
#include <QRect>
#include <QString>

/** What moved in the frame of a motion event. */
struct MotionSummary
{
    /** Share of the picture that changed (of the part the mask leaves), in percent. */
    double percent = 0.0;
    /** Bounding box of the changed pixels, in the saved picture's pixels. */
    QRect box;

    /** No motion to tell of, as for a picture saved by hand. */
    bool isEmpty() const { return box.isEmpty(); }
};

Q_DECLARE_METATYPE(MotionSummary)

/** "moved 7.4% at 312,140 120x260"; empty for an empty summary. */
QString motionSummaryText(const MotionSummary& motion);

/** The share as the event command's ZAV_MOTION_PERCENT has it: "7.4"; empty for none. */
QString motionPercentText(const MotionSummary& motion);

/**
 * The box as the event command's ZAV_MOTION_BOX has it, left,top of its
 * corner then width x height: "312,140 120x260"; empty for none.
 */
QString motionBoxText(const MotionSummary& motion);
