#pragma once

// Adds one sample to the text of Tolvin's own plan-usage history without decoding it, by the
// same rule the recorder applies to the decoded samples: a run of equal readings keeps only
// its first and last sample, and samples past the retention or the count bound are dropped
// from the front. The result is byte for byte what encoding the decoded samples after the same
// change would give. Whenever that cannot be had from the tail alone (the text is not as the
// tail describes it, samples out of order would have to be dropped, a drop would reach the
// last samples), it gives nothing, and the caller decodes the history whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "status_line/plan_usage_tail.h"

namespace tolvin::PlanUsageTextAppend {

struct Bounds {
    std::int64_t retentionMilliseconds = 0;
    std::size_t maxSamples = 0;
};

struct Appended {
    std::string text;
    PlanUsageTail::Tail tail;  // its `history` still the old file's version
};

// Whether two samples hold the same reading, whatever their instants.
bool sameReading(const PlanUsageTail::Sample& a, const PlanUsageTail::Sample& b);

// `text` is taken over and changed in place: a history is a few hundred kilobytes, and the
// status line writes it after most replies.
std::optional<Appended> append(std::string text, const PlanUsageTail::Tail& tail,
                               const PlanUsageTail::Sample& sample, const Bounds& bounds);

}  // namespace tolvin::PlanUsageTextAppend
