// SPDX-License-Identifier: GPL-2.0-or-later
#include "savetally.h"

#include "savefilesystem.h"

void SaveTally::pictureSaved()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++picturesSaved;
    // succeeded() takes no lock of its own, so it must be called while the mutex is held, as here.
    succeeded();
}

void SaveTally::recordingSaved()
{
    std::lock_guard<std::mutex> lock(mutex);
    ++recordingsSaved;
    succeeded();
}

bool SaveTally::failed(const SaveError& error)
{
    std::lock_guard<std::mutex> lock(mutex);
    ++savesFailed;
    last = error.text();
    // True only when this errno is not yet in the set: two failures with the same errno give true,
    // then false, until a success clears the set.
    return told.insert(error.number()).second;
}

int SaveTally::pictures() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return picturesSaved;
}

int SaveTally::recordings() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return recordingsSaved;
}

int SaveTally::failures() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return savesFailed;
}

QString SaveTally::lastFailure() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return last;
}

// Runs under the caller's lock.
void SaveTally::succeeded()
{
    // Saving works again (space came back, the folder returned): a new failure
    // is news again.
    told.clear();
}
