#pragma once

// A one-off repair of a chat's closeout store: the transcripts that a haiku run and a sonnet
// run of the chat's cloud finish left are priced, and a dispatch record and a cost record for
// each run are appended to the store. Nothing in the system runs it; whoever repairs names
// the chat and the two transcripts.

#include <string>
#include <string_view>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/grading/cost_record.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin {

struct CloseoutReconstructionResult {
    bool succeeded = false;
    std::string reason;  // when it failed: what stopped it; nothing was written then
    // What was appended, the haiku run's first. A run whose session id the store already
    // records is left out, so a second run of the repair appends nothing.
    std::vector<CloudDispatchRecord> dispatchRecords;
    std::vector<CostRecord> costRecords;
};

namespace CloseoutReconstruction {

// Each transcript must be named "<the run's session id>.jsonl", exist by `fm`, price in full,
// carry a working directory ("cwd") and a timestamp, and hold only turns of the model its
// argument names. The run's dispatch record takes that session id, the model's id, the first
// and last timestamps as start and end, the working directory, dispatchFailed false and
// reconstructed true. Both runs are priced before anything is written, and any failure
// writes nothing: a chat without a readable store is not given one (an undecodable store is
// set aside by the loader, as for every writer). The store is loaded, extended and saved
// under the chat's store lock, so other writers lose nothing.
CloseoutReconstructionResult runOnce(const std::string& storeBase, const FileSystem& fm,
                                     std::string_view chatSessionId,
                                     const std::string& haikuTranscriptPath,
                                     const std::string& sonnetTranscriptPath);

}  // namespace CloseoutReconstruction
}  // namespace tolvin
