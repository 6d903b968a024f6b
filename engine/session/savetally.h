// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <QString>
#include <mutex>
#include <set>

class SaveError;

/**
 * What a session saved and failed to save, counted from whichever thread saves
 * (the capture thread its recordings, the picture writer its pictures). A
 * failure is news once per kind (errno) until a save succeeds again: a full
 * disk is told once, not for every frame, and again after space came back.
 */
class SaveTally
{
public:
    void pictureSaved();
    void recordingSaved();
    /** Counts the failure @p error; true when it is news. */
    bool failed(const SaveError& error);

    int pictures() const;
    int recordings() const;
    int failures() const;
    /** The reason of the last failure, empty when none failed. */
    QString lastFailure() const;

private:
    void succeeded();

    mutable std::mutex mutex;
    int picturesSaved = 0;
    int recordingsSaved = 0;
    int savesFailed = 0;
    QString last;
    // The kinds of failure told since the last success.
    std::set<int> told;
};
