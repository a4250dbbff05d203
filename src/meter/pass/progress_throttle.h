#pragma once

#include "meter/session/meter_options.h"

#include <chrono>
#include <optional>

namespace tolvin::MeterEngine {

// Reports progress at most once per 0.1 s per phase; a final report is always made, and the
// first is never held back.
class ProgressThrottle {
public:
    explicit ProgressThrottle(const MeterProgressCallback& callback) : callback_(callback) {}

    void report(const MeterProgress& progress, bool isFinal) {
        if (!callback_) return;
        auto now = std::chrono::steady_clock::now();
        if (!isFinal && last_ && now - *last_ < std::chrono::milliseconds(100)) return;
        last_ = now;
        callback_(progress);
    }

private:
    const MeterProgressCallback& callback_;
    std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace tolvin::MeterEngine
