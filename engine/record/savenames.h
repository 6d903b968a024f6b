// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * The names of saved files, and the time they carry.
 *
 * Pictures are "snapshot__yyyy_MM_dd__hh_mm_ss_zzz.png" and recordings
 * "vidMMddThhmmss.avi". Live footage (cameras, streams) is named by the wall
 * clock; a file's footage by the time in it from its start, with a zero date
 * ("snapshot__0000_00_00__00_00_51_300.png", "vid0000T000051.avi"), so that
 * the same file gives the same names on every run, however fast it is read.
 * The writers add "-1", "-2", ... to a name that is taken. Footage past 99
 * hours has three-digit (or longer) hours: "vid0000T1000000.avi".
 */

#include <QString>

/** "hh<separator>mm<separator>ss<millisecondSeparator>zzz" of @p seconds from the start. */
QString footageClock(double seconds, QChar separator, QChar millisecondSeparator);

/** A picture's base name (no extension): for @p footage at @p seconds, else now. */
QString pictureBaseName(bool footage, double seconds);
/** A recording's base name (no extension): for @p footage at @p seconds, else now. */
QString recordingBaseName(bool footage, double seconds);

/**
 * Whether @p fileName (a name, not a path) is one the program gives a complete
 * picture or recording, with the counter a taken name gets.
 */
bool isSavedFileName(const QString& fileName);

/**
 * The time a saved file's name carries, for people to read: "hh:mm:ss.zzz"
 * (footage) or "yyyy-MM-dd hh:mm:ss.zzz" for a picture, "hh:mm:ss" (footage)
 * or "MM-dd hh:mm:ss" for a recording; empty for a name that is not ours (see isSavedFileName()).
 */
QString timeOfSavedFile(const QString& fileName);
