#pragma once

#include "savefilesystem.h"

#include <QString>

/*
 * Files are written under a hidden temporary name in the folder that will hold
 * them, ".zav-<pid>-<16 hex digits>.part.<suffix>", and renamed to their final
 * name only when complete. The writer's process id in the name lets a later run
 * tell a temporary left by a killed writer from one still being written.
 */

/**
 * Creates a new temporary for a file ending in ".<suffix>" in @p folder and
 * returns its path and an open descriptor.
 */
SaveError createTemporary(SaveFileSystem& fileSystem, const QString& folder, const QString& suffix,
    QString* path, int* descriptor);

/**
 * The process id in @p fileName when it is one of the temporaries named above,
 * otherwise 0.
 */
qint64 temporaryOwner(const QString& fileName);

/** EINVAL unless @p baseName can name a file inside a folder (not empty, no '/'). */
SaveError checkBaseName(const QString& baseName);

/**
 * Renames @p temporaryPath to "<baseName>.<suffix>" in @p folder or, when that
 * name is taken by anything (a symlink too), to the first free
 * "<baseName>-<n>.<suffix>", n = 1, 2, ... Never replaces or follows an entry.
 */
SaveError moveToFreeName(SaveFileSystem& fileSystem, const QString& temporaryPath,
    const QString& folder, const QString& baseName, const QString& suffix, QString* finalPath);

/** @p name inside @p folder; an empty folder is the working directory. */
QString pathInFolder(const QString& folder, const QString& name);

/**
 * Removes the temporaries in @p folder whose writer process is gone, and
 * nothing else: not other files, not a running process's temporaries.
 * Returns how many were removed.
 */
int removeStaleTemporaries(
    const QString& folder, SaveFileSystem& fileSystem = SaveFileSystem::real());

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
