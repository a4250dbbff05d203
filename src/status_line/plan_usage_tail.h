#pragma once

// What the status line needs to know about Tolvin's own plan-usage history, kept in a small
// file beside it: the newest sample, the last two in the file's order, where the last one's
// text begins, and the count and oldest instant that tell whether a new sample would drop
// any. The status line runs after every reply, and decoding weeks of samples to learn the
// newest one was most of its run.
//
// The tail names the version of the history it describes (device, inode, size and both
// times). Each write of the history replaces it whole, so a history written by anything else,
// or a tail left behind by a run that stopped between the two writes, no longer matches and
// is never used: the history is then read whole, as it always could be.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_version_memo.h"
#include "plan_usage/plan_usage_history.h"

namespace tolvin::PlanUsageTail {

using PlanUsageHistory::Sample;

struct Tail {
    FileVersion history;       // the version of the history file described
    Sample newest;             // the largest instant, the first in the file among equals
    std::vector<Sample> last;  // the last one or two samples, in the file's order
    std::size_t lastAt = 0;    // where the text of the last sample begins in the history
    std::int64_t oldest = 0;   // no sample is older than this (milliseconds)
    std::size_t count = 0;     // samples in the history, at least one
    bool ordered = true;       // no sample is older than the one before it

    bool operator==(const Tail&) const = default;
};

// The tail at `tailPath` when it decodes and describes the history at `historyPath` as it is
// now; nothing otherwise. The tail is read before the history is looked at: each writer
// writes the history first, so a tail read before the history was replaced no longer matches.
std::optional<Tail> current(const std::string& historyPath, const std::string& tailPath);

// The tail of `samples` (at least one) as PlanUsageHistory::encode wrote them into `text`,
// for the history's version `history`.
Tail describe(const std::vector<Sample>& samples, const std::string& text,
              const FileVersion& history);

// Written atomically, mode 0600, without waiting for the disk: a tail lost or torn by a crash
// does not decode or no longer matches, and costs one whole read. Throws on failure.
void write(const std::string& tailPath, const Tail& tail);

// The tail's text, and back; nothing for text that is not a whole, consistent tail.
std::string encode(const Tail& tail);
std::optional<Tail> decode(const std::string& text);

}  // namespace tolvin::PlanUsageTail
