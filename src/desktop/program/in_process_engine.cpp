#include "desktop/program/in_process_engine.h"

#include "base/processes/engine_thread.h"
#include "daemon/loop/daemon.h"
#include "daemon/loop/loop_seams.h"

namespace tolvin::shellapp {

bool AppShutdownSignal::isRequested() const {
    std::lock_guard guard(lock_);
    return flag_;
}

void AppShutdownSignal::request() {
    std::lock_guard guard(lock_);
    flag_ = true;
}

InProcessEngine::InProcessEngine(std::function<void()> endProcess)
    : endProcess_(endProcess ? std::move(endProcess) : Daemon::LoopSeams::system().endProcess) {}

void InProcessEngine::start(const DaemonOptions& options) {
    if (started_) return;
    started_ = true;  // before the thread exists, so that a quit from now on signals it
    // The thread holds the shared state, not the engine object, which may go first at exit.
    startDetachedEngineThread([shared = shared_, options, endProcess = endProcess_] {
        Daemon::LoopSeams seams = Daemon::LoopSeams::system();
        seams.endProcess = [shared, endProcess] {
            bool endIt = false;
            {
                std::lock_guard guard(shared->mutex);
                endIt = shared->endProcessAtStop;
            }
            if (endIt) endProcess();
        };
        Daemon::runUntilShutdown(options, shared->signal, seams);
        std::lock_guard guard(shared->mutex);
        shared->stopped = true;
        shared->stoppedChanged.notify_all();
    });
}

void InProcessEngine::requestShutdown() {
    shared_->signal.request();
}

bool InProcessEngine::stopAndWait(std::chrono::milliseconds timeout) {
    if (!started_) return true;
    std::unique_lock guard(shared_->mutex);
    shared_->endProcessAtStop = false;
    shared_->signal.request();
    return shared_->stoppedChanged.wait_for(guard, timeout, [this] { return shared_->stopped; });
}

}  // namespace tolvin::shellapp
