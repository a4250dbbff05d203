#pragma once

// The plan-usage reading to show: the desktop history's newest sample while it has one, else
// the last one this application saw, which it keeps in "authority-last.json" so that the
// reading survives the desktop file going away or turning unreadable.

#include <cstdint>
#include <optional>
#include <string>

#include "plan_usage/plan_usage_history.h"

namespace tolvin {

namespace AuthorityLastStore {

struct Persisted {
    std::int64_t t = 0;  // milliseconds since 1970
    double fh = 0;       // session percent
    double sd = 0;       // week percent

    bool operator==(const Persisted&) const = default;
};

// "authority-last.json" in the application folder.
std::string defaultPath();

// Nothing when the file is missing, unreadable, oversized or not exactly {"t", "fh", "sd"} as
// numbers. Each version of the file is read once.
std::optional<Persisted> load(const std::string& path);

// Written atomically (mode 0600), creating missing folders. Throws on failure.
void save(const Persisted& record, const std::string& path);

}  // namespace AuthorityLastStore

namespace AuthorityReadingSource {

// The history's newest pair, saving it to the store when it is newer than what the store holds
// (a failed save is left for the next call); without one, the stored reading.
std::optional<PlanUsageHistory::ReadingPair> latest(const std::string& sourcePath,
                                                    const std::string& storePath);

// The same for a history reading already taken (from one file or the newer of several).
std::optional<PlanUsageHistory::ReadingPair> fromHistory(
    const std::optional<PlanUsageHistory::ReadingPair>& history, const std::string& storePath);

// The later of two readings by the instant the service gave them (the sample's own where the
// answer's is not named), `first` on a tie; either alone when the other is absent. An instant
// later than `now` (Unix seconds) was stamped under a clock since set back and says nothing of
// the reading's age: such a reading gives way to one that is not.
std::optional<PlanUsageHistory::ReadingPair> newer(
    const std::optional<PlanUsageHistory::ReadingPair>& first,
    const std::optional<PlanUsageHistory::ReadingPair>& second, double now);

}  // namespace AuthorityReadingSource

}  // namespace tolvin
