#include "daemon/closeout_actions/left_run_watch.h"

#include <exception>

#include "base/processes/process_end_watch.h"
#include "base/processes/thread_start.h"
#include "closeout/cloud/cloud_process_launcher.h"
#include "closeout/cloud/cloud_runner.h"

namespace tolvin::LeftRunWatch {
namespace {

// How often a watch looks whether it is to stop, or the run has passed its time limit.
constexpr std::chrono::milliseconds kLookEvery{200};

// The run's file, as the start found it: gone or replaced, the run is no longer this watch's.
std::optional<CloudRunFolder::Found> stillNoted(const CloudRunFolder::Found& found,
                                                const std::string& storeBase) {
    std::optional<CloudRunFolder::Found> now =
        CloudRunFolder::find(storeBase, found.run.chatSessionId);
    if (!now || now->device != found.device || now->inode != found.inode) return std::nullopt;
    return now;
}

}  // namespace

std::optional<LeftRunRecord::Recorded> watch(const CloudRunSweep::Going& going,
                                             const std::string& storeBase,
                                             const std::string& projectsRoot, const FileSystem& fm,
                                             const std::atomic<bool>& stop, CloudRunQuit& quit,
                                             std::chrono::milliseconds timeLimit) {
    try {
        const double deadline =
            going.found.run.record.timestamp + std::chrono::duration<double>(timeLimit).count();
        process::EndWatch end(going.claude, going.startTicks);
        std::optional<std::string> endedBecause;
        while (!end.waitFor(kLookEvery)) {
            if (stop.load() || quit.requested()) return std::nullopt;
            if (CloudRunner::systemNow() > deadline) {
                if (CloudRunSweep::endGoing(going, CloudRunSweep::kEndGrace)) {
                    endedBecause = timeLimitMessage(timeLimit);
                }
                break;
            }
        }
        const CloudRunQuit::Hold hold(quit);
        if (quit.requested()) return std::nullopt;
        const std::optional<CloudRunFolder::Found> found = stillNoted(going.found, storeBase);
        if (!found) return std::nullopt;
        return LeftRunRecord::record(*found, endedBecause, storeBase, projectsRoot, fm,
                                     CloudRunner::systemNow());
    } catch (const std::exception&) {
        // Memory ran out: the run file stays for the next start.
        return std::nullopt;
    }
}

}  // namespace tolvin::LeftRunWatch

namespace tolvin {

LeftRunWatches::LeftRunWatches(std::vector<CloudRunSweep::Going> going, std::string storeBase,
                               std::string projectsRoot, const FileSystem& fm, CloudRunQuit& quit,
                               Concluded concluded) {
    for (CloudRunSweep::Going& run : going) {
        try {
            threads_.push_back(startThread([this, run = std::move(run), storeBase, projectsRoot,
                                            &fm, &quit, concluded] {
                auto recorded = LeftRunWatch::watch(run, storeBase, projectsRoot, fm, stop_, quit);
                if (!recorded || !concluded) return;
                try {
                    concluded(std::move(*recorded));
                } catch (const std::exception&) {
                    // Memory ran out on the way to the desk: the record is saved all the same.
                }
            }));
        } catch (const std::exception&) {
            // No thread to be had: that run is left for the next start.
        }
    }
}

LeftRunWatches::~LeftRunWatches() {
    stop_.store(true);
    threads_.clear();  // each joins
}

}  // namespace tolvin
