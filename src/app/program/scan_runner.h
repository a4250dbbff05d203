#pragma once

// Onboarding's first scan: the one-shot pass on a worker thread, its file progress and its
// report handed to the main thread in order (the report after the last progress).

#include <cstdint>
#include <functional>

#include "daemon/loop/daemon_options.h"
#include "daemon/loop/run_once.h"

namespace tolvin::shellapp {

class ScanRunner {
  public:
    struct Progress {
        std::int64_t filesFound = 0;
        std::int64_t filesTotal = 0;
        std::int64_t tokensMetered = 0;
    };
    // Runs a task on the main thread, after every task handed over before it.
    using MainThread = std::function<void(std::function<void()>)>;

    explicit ScanRunner(DaemonOptions options) : options_(std::move(options)) {}

    // Returns at once; both callbacks run on the main thread through `mainThread`.
    void run(MainThread mainThread, std::function<void(Progress)> onProgress,
             std::function<void(RunOnceReport)> completion) const;

  private:
    DaemonOptions options_;
};

}  // namespace tolvin::shellapp
