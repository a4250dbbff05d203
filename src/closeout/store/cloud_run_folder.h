#pragma once

// The run files (cloud_run_file.h) and their runs' result files as the program first writes,
// finds and removes them: only in "<store base>/.runs" when that is a real folder of this user,
// reached without following a link, and only regular files of this user named after the chat
// they hold and, for a run file, decoding as one. Anything else there, a link or another
// account's file among it, is neither read nor removed: what a file this program did not write
// names is never acted on.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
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

// Removes the file as found, and its run's result file: never a folder, a link or a file that
// took its name since. Never throws.
void remove(const std::string& storeBase, const Found& found);

// Removes the chat's run file when this program wrote it: a run of another program is that
// program's to remove. Never throws.
void removeOwnOf(const std::string& storeBase, std::string_view chatSessionId);

// How the first write of a run went.
enum class Noted {
    written,
    // Another program that still runs is finishing the chat: its file is left as it is.
    finishingElsewhere,
    // The run file of an earlier run of the chat is still there, its run not recorded yet: it
    // is left for the sweep that records it (cloud_run_sweep.h).
    earlierRunUnrecorded,
    // Something that is no run file holds the run file's name, and is left as it is.
    nameTaken,
};

// The first write of a run: as CloudRunFiles::write, but under the staged name first, which is
// then given the run file's name only while nothing holds it. Throws as that.
Noted writeFirst(const CloudRunFile& run, const std::string& storeBase, const FileSystem& fm);

// The most a run's result file is read of: the launcher's cap on what claude may print.
inline constexpr std::int64_t kMaxResultBytes = std::int64_t{16} << 20;

// The result file (CloudRunFiles::resultName) of a run about to start, made afresh: whatever
// held its name goes (a folder that holds something is set aside beside it under a hidden name
// ending ".aside"), and a new file of this user is created 0600 in the run folder, reached
// without following a link. Its descriptor, open for reading and writing and closed on exec,
// is the caller's to close. Throws std::system_error.
int createResult(const std::string& storeBase, std::string_view chatSessionId);

struct Result {
    std::string bytes;
    double modifiedUnixSeconds = 0;  // when claude last wrote to it
};

// What the found run's claude wrote to its result file: only from a regular file of this user
// in the run folder, not through a link, of at most kMaxResultBytes, and the very file made
// for the run where its run file names that; nothing otherwise.
std::optional<Result> readResult(const std::string& storeBase, const Found& found);

// What writers of run files killed mid-write left in the folder: staged files and the atomic
// writer's temporaries of run files and staged files, each unchanged for kLeftTemporaryAge
// (left_temporaries.h), so that a writer at work meanwhile keeps its own. Only regular files of
// this user under those names go; no link is followed. Answers how many went.
std::size_t removeLeftWrites(const std::string& storeBase);

}  // namespace tolvin::CloudRunFolder
