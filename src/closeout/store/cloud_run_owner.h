#pragma once

// Whose a run file's run is: the program that launched it, named in the file by its process id
// and start ticks (cloud_run_file.h), as it stands now.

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

}  // namespace tolvin::CloudRunOwner
