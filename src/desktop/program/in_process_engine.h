#pragma once

// The daemon loop run inside the application on the "tolvin.engine" thread, and the flag that
// stops it. A quit lets the loop save its scratch state and end the process; erase everything
// stops the loop with the process kept, so that nothing the engine writes follows the erase.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "base/processes/shutdown_signal_source.h"
#include "daemon/loop/daemon_options.h"

namespace tolvin::shellapp {

// The one message from the application to its engine after the start: a flag under a lock.
class AppShutdownSignal final : public ShutdownSignalSource {
  public:
    bool isRequested() const override;
    void request();

  private:
    mutable std::mutex lock_;
    bool flag_ = false;
};

class InProcessEngine {
  public:
    // `endProcess` runs on the engine thread once the loop has saved its state after a quit;
    // the default flushes standard output and error and ends the process with status 0.
    explicit InProcessEngine(std::function<void()> endProcess = {});

    // Starts the loop on its own thread; a second call does nothing. Throws std::system_error
    // when the thread cannot be made.
    void start(const DaemonOptions& options);
    bool isRunning() const { return started_; }

    // Raises the flag; the loop saves its state at its next tick and ends the process.
    void requestShutdown();
    // Raises the flag with the process kept and waits up to `timeout` for the loop to have
    // saved its state and returned. True when it has (or never ran).
    bool stopAndWait(std::chrono::milliseconds timeout);

  private:
    struct Shared {
        AppShutdownSignal signal;
        std::mutex mutex;
        std::condition_variable stoppedChanged;
        bool endProcessAtStop = true;
        bool stopped = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
    std::function<void()> endProcess_;
    bool started_ = false;
};

}  // namespace tolvin::shellapp
