#include "desktop/program/scan_runner.h"

#include <thread>

namespace tolvin::shellapp {

void ScanRunner::run(MainThread mainThread, std::function<void(Progress)> onProgress,
                     std::function<void(RunOnceReport)> completion) {
    // A quit during the scan ends the process with it; only erase everything stops it.
    std::thread([shared = shared_, options = options_, mainThread = std::move(mainThread),
                 onProgress = std::move(onProgress), completion = std::move(completion)] {
        // Owns what it uses: a pass left running by a stopped scan may still report.
        const auto report = [shared, mainThread, onProgress](const MeterProgress& progress) {
            if (shared->stop.isRequested()) return;
            const Progress copy{progress.filesProcessed, progress.totalFiles,
                                progress.tokensMetered};
            mainThread([onProgress, copy] { onProgress(copy); });
        };
        RunOnceReport result = Daemon::runOnce(options, report, &shared->stop);
        if (!result.stopped) {
            mainThread([completion, result = std::move(result)] { completion(result); });
        }
        std::lock_guard guard(shared->mutex);
        shared->finished = true;
        shared->finishedChanged.notify_all();
    }).detach();
    started_ = true;
}

void ScanRunner::requestStop() {
    shared_->stop.request();
}

bool ScanRunner::stopAndWait(std::chrono::milliseconds timeout) {
    requestStop();
    if (!started_) return true;
    std::unique_lock guard(shared_->mutex);
    return shared_->finishedChanged.wait_for(guard, timeout, [this] { return shared_->finished; });
}

}  // namespace tolvin::shellapp
