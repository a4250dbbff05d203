#pragma once

// The run files (cloud_run_file.h) as the program finds and removes them: only in
// "<store base>/.runs" when that is a real folder of this user, reached without following a
// link, and only regular files of this user named after the chat they hold and decoding as a
// run file. Anything else there, a link or another account's file among it, is neither read
// nor removed: what a file this program did not write names is never acted on.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "closeout/store/cloud_run_file.h"

namespace tolvin::CloudRunFolder {

struct Found {
    std::string fileName;
    CloudRunFile run;
    // The file as read, so that removing it removes that file and no other put in its place.
    dev_t device = 0;
    ino_t inode = 0;
};

// Every run file, in name order; empty when there is no such folder.
std::vector<Found> list(const std::string& storeBase);

// The chat's run file; nothing when there is none (or what holds its name is none).
std::optional<Found> find(const std::string& storeBase, std::string_view chatSessionId);

// Removes the file as found: never a folder, a link or a file that took its name since.
// Never throws.
void remove(const std::string& storeBase, const Found& found);

// Removes the chat's run file when this program wrote it: a run of another program is that
// program's to remove. Never throws.
void removeOwnOf(const std::string& storeBase, std::string_view chatSessionId);

// The program that launched the run still runs (this one or another session of it sharing the
// store base). A file that names no program is from before runs named theirs.
bool ownerRuns(const CloudRunFile& run);
// The program that launched the run is this very process.
bool ownedByThisProgram(const CloudRunFile& run);
// Another program that still runs is finishing the run's chat: no program other than it may
// start a finish of that chat, end the run or write over its file.
bool finishingElsewhere(const CloudRunFile& run);

}  // namespace tolvin::CloudRunFolder
