// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include "savefilesystem.h"

#include <QString>

#include <optional>

/*
 * Files are written under a temporary name in the folder that will hold them,
 * "<base name>.zav-<pid>-<16 hex digits>.part.<suffix>", and renamed to their
 * final name only when complete. The name is visible, so that a user sees a
 * recording being written (or one cut short), and it carries the final name's
 * base, so that a recording cut short can be given the name it would have had.
 * The writer's process id lets a later run tell a temporary left by a killed
 * writer from one still being written. Without a base name the temporary is
 * hidden (".zav-…"): pictures, which are complete within moments, and every
 * temporary of earlier versions.
 */

/** What a temporary's name says. */
struct TemporaryName
{
    /** The writer's process id. */
    qint64 owner = 0;
    /** The final name's base; empty for a hidden temporary. */
    QString baseName;
    QString suffix;
};

/**
 * Creates a new temporary for "<baseName>.<suffix>" in @p folder and returns
 * its path and an open descriptor.
 */
SaveError createTemporary(SaveFileSystem& fileSystem, const QString& folder,
    const QString& baseName, const QString& suffix, QString* path, int* descriptor);

/** What @p fileName says when it is one of the temporaries named above. */
std::optional<TemporaryName> parseTemporaryName(const QString& fileName);

/**
 * The process id in @p fileName when it is one of the temporaries named above,
 * otherwise 0.
 */
qint64 temporaryOwner(const QString& fileName);

/**
 * Whether process @p pid still runs (this process too), and so may still be
 * writing its temporaries.
 */
bool writerStillRuns(qint64 pid);

/** EINVAL unless @p baseName can name a file inside a folder (not empty, no '/'). */
SaveError checkBaseName(const QString& baseName);

/**
 * Renames @p temporaryPath to "<baseName>.<suffix>" in @p folder or, when that
 * name is taken by anything (a symlink too), to the first free
 * "<baseName>-<n>.<suffix>", n = 1, 2, ... 9999, and when all of those are
 * taken, to a name with a random number of 12 digits for n. Never replaces or
 * follows an entry. Fails with the file system's error when it cannot rename
 * (EACCES, EDQUOT, ...): the file then stays under @p temporaryPath.
 */
SaveError moveToFreeName(SaveFileSystem& fileSystem, const QString& temporaryPath,
    const QString& folder, const QString& baseName, const QString& suffix, QString* finalPath);

/** @p name inside @p folder; an empty folder is the working directory. */
QString pathInFolder(const QString& folder, const QString& name);

/**
 * Checks that @p path is an existing folder (a symlink to one is fine) in which
 * a file can be created, by creating and removing a temporary: permission bits
 * alone say nothing about read-only mounts or a process running as root. The
 * failure's text is a sentence for the user: "The folder does not exist"
 * (ENOENT), "Not a folder" (ENOTDIR) or "The folder is not writable: " and the
 * system's reason.
 */
SaveError checkSaveFolder(const QString& path, SaveFileSystem& fileSystem = SaveFileSystem::real());

/**
 * Makes the folder @p path (relative to the working directory) when it is
 * missing; one that cannot be made shows later as a failed save.
 */
void makeMissingFolder(const QString& path);
