#pragma once

// The loop's clock for tests that run the whole loop: time passes only while the loop works and
// sleeps, and the test acts between ticks.

#include <chrono>
#include <functional>

#include "daemon/loop/loop_seams.h"

namespace tolvin::testing {

// The loop's clock: a fixed start, plus the real time the loop itself has spent working, plus
// the sleeps it asked for, which pass at once. Between ticks (in the sleep) the test looks at
// the files and acts; the time that takes is not counted, so the loop sees only its own work.
class SimulatedTime {
  public:
    explicit SimulatedTime(double start) : start_(start) {}

    std::function<void(int sleepIndex)> onSleep = [](int) {};

    Daemon::LoopSeams seams() {
        Daemon::LoopSeams seams;
        seams.now = [this] { return start_ + slept_ + (elapsed() - notCounted_); };
        seams.sleep = [this](double seconds) {
            slept_ += seconds;
            const double hookStart = elapsed();
            onSleep(++sleeps);
            notCounted_ += elapsed() - hookStart;
        };
        seams.endProcess = [this] { ++ends; };
        return seams;
    }

    int sleeps = 0;
    int ends = 0;

  private:
    double elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - origin_).count();
    }

    const double start_;
    const std::chrono::steady_clock::time_point origin_ = std::chrono::steady_clock::now();
    double slept_ = 0;
    double notCounted_ = 0;
};

}  // namespace tolvin::testing
