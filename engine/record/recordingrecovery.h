// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

/**
 * @file
 * What writers that are gone left in a save folder.
 */

#include "savefilesystem.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

/** What recoverLeftovers() did. */
struct Leftovers
{
    /** Recordings cut short, now whole under these paths. */
    QStringList recovered;
    /** Temporaries removed: pictures', and recordings' with no frame that decodes. */
    QStringList removed;
    /**
     * Recordings cut short that could not be recovered now (a full disk, every
     * name refused): their temporary, which stays for the next start, and why.
     */
    QList<QPair<QString, SaveError>> kept;
};

/**
 * Deals with the temporaries in @p folder whose writer process is gone (see
 * savefolder.h), and touches nothing else: not other files, not a running
 * process's temporaries, not one another process is recovering.
 *
 * A recording's temporary in which at least one frame decodes is copied into
 * a whole file (an index where there was none, without the damaged last
 * frame), which gets the name the recording would have had, with the usual
 * counter when taken; only then is the temporary removed. A temporary of a
 * recording with nothing to show, and a picture's, is removed. Temporaries of
 * earlier versions, without the final name, are named by their last change.
 *
 * @p stop is asked between frames: a recovery cut short by it leaves the
 * temporary as it was.
 */
Leftovers recoverLeftovers(const QString& folder,
    SaveFileSystem& fileSystem = SaveFileSystem::real(), const std::function<bool()>& stop = {});
