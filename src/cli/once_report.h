#pragma once

#include <cstdint>
#include <string>

namespace tolvin::cli {

// What `tolvind --once` tells the user when its scan is done.
struct OnceSummary {
    std::int64_t files = 0;
    std::int64_t chats = 0;
    double spentUsd = 0;
    std::string feedPath;
    std::string receiptPath;
    bool operator==(const OnceSummary&) const = default;
};

// Three lines: what was scanned and its spend at list rates, where the feed is, where the
// receipt is.
std::string renderOnceReport(const OnceSummary& summary);

}  // namespace tolvin::cli
