#pragma once

#include <cstdint>
#include <string>

namespace tolvin::cli {

// What `tolvind --once` tells the user when its scan is done.
struct OnceSummary {
    std::int64_t files = 0;
    std::int64_t chats = 0;  // those read
    double spentUsd = 0;     // of what was read
    std::string feedPath;
    std::string receiptPath;
    // What the figures keep as last read beside what was read: the spend it adds, and the chats
    // no file read belongs to. Nothing when turns is 0.
    std::int64_t keptTurns = 0;
    std::int64_t keptChats = 0;
    double keptSpentUsd = 0;
    bool operator==(const OnceSummary&) const = default;
};

// Three lines: what was scanned and its spend at list rates, where the feed is, where the
// receipt is. When the figures keep something as last read, a line between the first two says
// what, and the figures in all.
std::string renderOnceReport(const OnceSummary& summary);

}  // namespace tolvin::cli
