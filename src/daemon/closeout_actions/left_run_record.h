#pragma once

// A cloud run its program's death left behind, recorded in its chat's store as what it came to,
// as the finish that launched it would have recorded it: a run whose claude completed by itself
// is concluded from the output envelope its result file holds (graded, priced from the
// transcript the run left, its passing handoff kept), so that the chat is not offered the
// finish it paid for again; any other run failed, with why.

#include <optional>
#include <string>

#include "base/files/file_system.h"
#include "closeout/store/cloud_run_folder.h"
#include "daemon/closeout_actions/closeout_valve.h"

namespace tolvin::LeftRunRecord {

// A left run recorded: its chat, and what the finish came to, in the form the valve answers a
// finish just made with, so that the desk says it in the same words.
struct Recorded {
    std::string chatSessionId;
    CloseoutValve::Outcome outcome;
};

// Records the found run and removes its file with its result file. `endedBecause` is why the
// run was stopped before it ended by itself (the record's standard error); nothing when its
// claude ended by itself, or never started, and its result file then tells what it came to:
// only a whole envelope in the very file made for the run, naming a session of the tool its
// chat's store does not record yet, is the run's. The record is the run's `now` (in seconds
// since 1 January 2001) unless its result says when it ended. Nothing when no record was made:
// the chat has no store or holds the run's record already (its files go all the same), or the
// record could not be saved (they stay for the next start). Throws only what memory running
// out throws.
std::optional<Recorded> record(const CloudRunFolder::Found& found,
                               const std::optional<std::string>& endedBecause,
                               const std::string& storeBase, const std::string& projectsRoot,
                               const FileSystem& fm, double now);

}  // namespace tolvin::LeftRunRecord
