// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QStringList>

/** Writes @p content to a new file at @p path; false if it could not. */
bool writeFile(const QString& path, const QByteArray& content);
/** The file's bytes, or "<unreadable>". */
QByteArray readFile(const QString& path);
/** Every name in @p folder, hidden ones too, sorted. */
QStringList entriesOf(const QString& folder);
/** The names in @p folder that are temporaries of a save. */
QStringList temporariesIn(const QString& folder);

/** A process id that was just in use and is not any more: a writer that is gone. */
qint64 deadProcessId();

/** Writes a whole recording of @p frames small frames at @p path, through the recorder. */
bool writeWholeRecording(const QString& path, int frames);

/** What is already at a name a save might use. */
enum class Occupant
{
    None,
    File,
    DanglingSymlink,
    SymlinkToOutsideFile,
    Folder
};
Q_DECLARE_METATYPE(Occupant)

/**
 * Puts @p occupant at @p path; its symlinks point into @p outside, so that a
 * write through one would show there. False if it could not.
 */
bool occupy(Occupant occupant, const QString& path, const QString& outside);
/** Fails the test unless @p path and @p outside are as occupy() left them. */
void verifyUntouched(Occupant occupant, const QString& path, const QString& outside);
