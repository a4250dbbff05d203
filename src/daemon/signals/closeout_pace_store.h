#pragma once

// How fast on-device closeout passes consume transcript text on this computer, in transcript
// bytes per second of wall time: the last 20 passes' measurements in "closeout-pace.json"
// beside the closeout stores. Written by the warming pass and the primer without a lock: each
// write replaces the file whole, and the later one wins.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/files/file_system.h"

namespace tolvin::CloseoutPaceStore {

inline constexpr std::size_t maxMeasurements = 20;
inline constexpr std::size_t minimumMeasurementsForPace = 3;
inline constexpr const char* fileName = "closeout-pace.json";
// Far past what maxMeasurements take: a larger file is damaged or hostile and left unread.
inline constexpr std::int64_t maxFileBytes = std::int64_t{1} << 20;

struct Measurement {
    std::int64_t bytesConsumed = 0;  // at least 1
    double wallSeconds = 0;          // greater than 0

    bool operator==(const Measurement&) const = default;
};

struct State {
    std::vector<Measurement> measurements;  // oldest first

    bool operator==(const State&) const = default;
};

std::string sidecarPath(const std::string& storeBase);

// The file's measurements; empty when it is missing, unreadable, larger than maxFileBytes (said
// once on standard error) or does not decode (a measurement that no pass could have made counts
// as not decoding).
std::vector<Measurement> load(const std::string& storeBase);

// Makes the store base when missing and replaces the file atomically, mode 0600. Throws
// std::system_error.
void save(const State& state, const std::string& storeBase, const FileSystem& fm);

// Adds a real measurement (at least one byte in more than zero seconds), keeping the newest
// 20, and answers the pace afterwards; a save that fails loses the measurement silently.
std::optional<double> record(std::int64_t bytesConsumed, double wallSeconds,
                             const std::string& storeBase, const FileSystem& fm);

// The mean of the per-pass rates; nothing with fewer than 3 measurements.
std::optional<double> pace(const std::vector<Measurement>& measurements);

std::optional<double> measuredBytesPerSecond(const std::string& storeBase);

}  // namespace tolvin::CloseoutPaceStore
