#pragma once

// Whose a run file's run is: the program that launched it, named in the file by its process id
// and start ticks (cloud_run_file.h), as it stands now; and whether the run's claude still runs.

#include <sys/types.h>

#include <optional>

#include "closeout/store/cloud_run_file.h"

namespace tolvin::CloudRunOwner {

// The program that launched the run still runs (this one or another session of it sharing the
// store base). A file that names no program is from before runs named theirs.
bool ownerRuns(const CloudRunFile& run);
// The program that launched the run is this very process.
bool ownedByThisProgram(const CloudRunFile& run);
// Another program that still runs is finishing the run's chat: no program other than it may
// start a finish of that chat, end the run or write over its file.
bool finishingElsewhere(const CloudRunFile& run);

// The run's claude process, when the process the file names is provably it: an id of a process
// other than init's whose environment holds the run's mark. Its start ticks are the caller's to
// hold it to.
std::optional<pid_t> provenClaude(const CloudRunFile& run);
// The run's claude provably still runs: that process, started at the recorded instant.
bool claudeRuns(const CloudRunFile& run);
// The program that launched the run is gone and its claude still runs: a finish left going,
// which a start of the program watches to its end (cloud_run_sweep.h). No program may start
// another finish of the chat meanwhile.
bool leftGoing(const CloudRunFile& run);

}  // namespace tolvin::CloudRunOwner
