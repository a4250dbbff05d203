#pragma once

// Keeps a running engine's lock (see EngineLock::keep) from a thread of its own, looking once
// per interval, and says once when another engine took it, so that the caller stops this one.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <stop_token>
#include <thread>

#include "base/places/engine_lock.h"

namespace tolvin {

class EngineLockKeeper {
  public:
    EngineLockKeeper(EngineLock& lock, std::chrono::milliseconds interval,
                     std::function<void()> onLost);
    ~EngineLockKeeper();
    EngineLockKeeper(const EngineLockKeeper&) = delete;
    EngineLockKeeper& operator=(const EngineLockKeeper&) = delete;

  private:
    void run(std::stop_token stop);

    EngineLock& lock_;
    std::chrono::milliseconds interval_;
    std::function<void()> onLost_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace tolvin
