#pragma once

// The finishes a start found going (cloud_run_sweep.h), watched to their end: a claude run an
// earlier life of the program left is this program's to record once it ends, as the finish
// that launched it would have recorded it (left_run_record.h). It is never ended for being
// left: only a run past the time limit a finish runs under is stopped, as the launcher stops
// one. A process that merely took the run's id since is neither waited for nor signalled.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/files/file_system.h"
#include "closeout/cloud/cloud_run_quit.h"
#include "daemon/closeout_actions/cloud_run_sweep.h"
#include "daemon/closeout_actions/left_run_record.h"

namespace tolvin::LeftRunWatch {

// Waits for the going run's claude to end, then records the run as one that ended by itself.
// Nothing when `stop` or `quit` is raised first (the run goes on, and its file stays for the
// next start), when its file went meanwhile (another program's start recorded it) or when
// its record could not be made. `quit` is held while the run is recorded, so that a quit
// meanwhile waits for the record. Never throws.
std::optional<LeftRunRecord::Recorded> watch(
    const CloudRunSweep::Going& going, const std::string& storeBase,
    const std::string& projectsRoot, const FileSystem& fm, const std::atomic<bool>& stop,
    CloudRunQuit& quit, std::chrono::milliseconds timeLimit = CloudRunSweep::kTimeLimit);

}  // namespace tolvin::LeftRunWatch

namespace tolvin {

// The watches of the runs a start found going, each on a thread of its own. `concluded` is
// called on that thread with each run recorded. Destroying the object stops the watches that
// still wait, their runs left going for the next start, and waits for their threads.
class LeftRunWatches {
  public:
    using Concluded = std::function<void(LeftRunRecord::Recorded)>;
    LeftRunWatches(std::vector<CloudRunSweep::Going> going, std::string storeBase,
                   std::string projectsRoot, const FileSystem& fm, CloudRunQuit& quit,
                   Concluded concluded);
    ~LeftRunWatches();
    LeftRunWatches(const LeftRunWatches&) = delete;
    LeftRunWatches& operator=(const LeftRunWatches&) = delete;

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> threads_;
};

}  // namespace tolvin
