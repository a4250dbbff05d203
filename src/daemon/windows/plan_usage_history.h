#pragma once

// The vendor desktop application's own record of how much of the five-hour and seven-day plan
// limits the account has used. Read only: its writer is that application. A file that cannot
// be read or does not decode in full yields nothing at all, never part of its samples.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tolvin::PlanUsageHistory {

struct Reading {
    double value = 0;      // percent of the plan's limit
    double sampledAt = 0;  // Unix seconds

    bool operator==(const Reading&) const = default;
};

// The session (five-hour) and week (seven-day) readings of one sample.
struct ReadingPair {
    Reading session;
    Reading week;

    bool operator==(const ReadingPair&) const = default;
};

// One sample's week percent at its instant.
struct WeekSample {
    double at = 0;  // Unix seconds
    double sd = 0;

    bool operator==(const WeekSample&) const = default;
};

// "<config>/Claude/plan-usage-history.json", where <config> is `xdgConfigHome` when it is an
// absolute path, else "<home>/.config". The short form reads the process's own.
std::string defaultPath(const char* xdgConfigHome, const std::string& home);
std::string defaultPath();

// Each version of the file is read and decoded once, and a file over kMaxOutsideDocumentBytes
// is skipped (with one line on standard error) as one that does not decode.

// The sample with the largest instant (the first in the file among equals); nothing without
// samples.
std::optional<ReadingPair> latest(const std::string& path);

// Every sample's week percent, in the file's order; an empty list when there are no samples.
std::optional<std::vector<WeekSample>> sdHistory(const std::string& path);
// The same list, shared: the same object while the file stays the same version.
std::shared_ptr<const std::vector<WeekSample>> weekHistory(const std::string& path);

}  // namespace tolvin::PlanUsageHistory
