#include "closeout/cloud/cloud_run_quit.h"

namespace tolvin {

CloudRunQuit& CloudRunQuit::process() {
    static CloudRunQuit quit;
    return quit;
}

CloudRunQuit::Hold::Hold(CloudRunQuit& quit) : quit_(quit) {
    std::lock_guard guard(quit_.mutex_);
    ++quit_.holds_;
}

CloudRunQuit::Hold::~Hold() {
    std::lock_guard guard(quit_.mutex_);
    if (--quit_.holds_ == 0) quit_.released_.notify_all();
}

bool CloudRunQuit::requestAndWait(std::chrono::milliseconds timeout) {
    requested_.store(true);
    std::unique_lock guard(mutex_);
    return released_.wait_for(guard, timeout, [this] { return holds_ == 0; });
}

}  // namespace tolvin
