#include "app/program/scan_runner.h"

#include <thread>

namespace tolvin::shellapp {

void ScanRunner::run(MainThread mainThread, std::function<void(Progress)> onProgress,
                     std::function<void(RunOnceReport)> completion) const {
    // The scan is never cancelled: a quit during it ends the process with it.
    std::thread([options = options_, mainThread = std::move(mainThread),
                 onProgress = std::move(onProgress), completion = std::move(completion)] {
        const auto report = [&](const MeterProgress& progress) {
            const Progress copy{progress.filesProcessed, progress.totalFiles,
                                progress.tokensMetered};
            mainThread([onProgress, copy] { onProgress(copy); });
        };
        RunOnceReport result = Daemon::runOnce(options, report);
        mainThread([completion, result = std::move(result)] { completion(result); });
    }).detach();
}

}  // namespace tolvin::shellapp
