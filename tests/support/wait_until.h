#pragma once

// Waits for a condition another thread or process brings about. The bound only keeps a broken
// build from hanging; no test depends on how quickly the condition comes true.

#include <chrono>
#include <thread>

namespace tolvin::testing {

template <typename Condition>
bool waitUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace tolvin::testing
