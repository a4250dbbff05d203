#include "daemon/closeout_actions/cloud_run_sweep.h"

#include <exception>

#include "closeout/cloud/cloud_process_launcher.h"
#include "closeout/store/cloud_run_owner.h"

namespace tolvin::CloudRunSweep {
namespace {

// The run's claude, when it provably still runs.
std::optional<Going> goingOf(const CloudRunFolder::Found& found) {
    const CloudRunFile& run = found.run;
    if (!run.startTicks || *run.startTicks < 0) return std::nullopt;
    const std::optional<pid_t> claude = CloudRunOwner::provenClaude(run);
    const auto ticks = static_cast<std::uint64_t>(*run.startTicks);
    if (!claude || !process::isRunning(*claude, ticks)) return std::nullopt;
    return Going{found, *claude, ticks};
}

bool pastTimeLimit(const CloudRunFile& run, double now, std::chrono::milliseconds timeLimit) {
    return now - run.record.timestamp > std::chrono::duration<double>(timeLimit).count();
}

}  // namespace

bool endGoing(const Going& going, std::chrono::milliseconds grace,
              const process::SignalSender& send) {
    return process::endGroupOfSameProcess(going.claude, going.startTicks, grace, send);
}

Swept sweepLeftRuns(const std::string& storeBase, const std::string& projectsRoot,
                    const FileSystem& fm, double now, std::chrono::milliseconds timeLimit,
                    std::chrono::milliseconds grace, const process::SignalSender& send) {
    Swept swept;
    try {
        CloudRunFolder::removeLeftWrites(storeBase);
        for (const CloudRunFolder::Found& found : CloudRunFolder::list(storeBase)) {
            if (CloudRunOwner::ownerRuns(found.run)) continue;
            std::optional<std::string> endedBecause;
            if (std::optional<Going> going = goingOf(found)) {
                if (!pastTimeLimit(found.run, now, timeLimit)) {
                    swept.going.push_back(std::move(*going));
                    continue;
                }
                if (endGoing(*going, grace, send)) endedBecause = timeLimitMessage(timeLimit);
            }
            if (auto recorded =
                    LeftRunRecord::record(found, endedBecause, storeBase, projectsRoot, fm, now)) {
                swept.recorded.push_back(std::move(*recorded));
            }
        }
    } catch (const std::exception&) {
        // Memory ran out: the files left stay for the next start.
    }
    return swept;
}

void endLeftRunOf(const std::string& storeBase, const std::string& chatSessionId,
                  const std::string& projectsRoot, const FileSystem& fm, double now,
                  std::chrono::milliseconds grace) {
    try {
        const std::optional<CloudRunFolder::Found> found =
            CloudRunFolder::find(storeBase, chatSessionId);
        if (!found || CloudRunOwner::finishingElsewhere(found->run)) return;
        std::optional<std::string> endedBecause;
        if (const std::optional<Going> going = goingOf(*found); going && endGoing(*going, grace)) {
            endedBecause = std::string(kQuitDuringFinish);
        }
        LeftRunRecord::record(*found, endedBecause, storeBase, projectsRoot, fm, now);
    } catch (const std::exception&) {
        // Memory ran out: the file stays, and the finish is refused for it.
    }
}

}  // namespace tolvin::CloudRunSweep
