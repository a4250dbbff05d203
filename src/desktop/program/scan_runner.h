#pragma once

// Onboarding's first scan: the one-shot pass on a worker thread, its file progress and its
// report handed to the main thread in order (the report after the last progress). Erase
// everything stops it, so that none of its writes follows the erase.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop/program/in_process_engine.h"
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

    // Returns at once; both callbacks run on the main thread through `mainThread`. A stopped
    // scan hands over no report and no further progress. Throws std::system_error when no
    // thread can be made.
    void run(MainThread mainThread, std::function<void(Progress)> onProgress,
             std::function<void(RunOnceReport)> completion);

    // Raises the stop flag; the scan then ends within a fraction of a second, writing nothing
    // more.
    void requestStop();
    // Raises the flag and waits up to `timeout` for the scan's thread to have finished. True
    // when it has, or when no scan was started.
    bool stopAndWait(std::chrono::milliseconds timeout);

  private:
    // Shared with the scan's thread, which may outlive the runner.
    struct Shared {
        AppShutdownSignal stop;
        std::mutex mutex;
        std::condition_variable finishedChanged;
        bool finished = false;
    };
    DaemonOptions options_;
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    bool started_ = false;
};

}  // namespace tolvin::shellapp
