#pragma once

// The window scans' part of the scratch state, in a file of its own beside the scratch file
// ("<scratch file without .json>.window-scans.json"), written whole and atomically (without a
// sync), owner-only.
// It is most of the state's bytes and only the odometer's passes use it, so a start that shows
// a kept odometer reads it after its first feed. Each kept scan is trusted on its own (see
// WindowScan::ScanCache::restore), so this file may be older or newer than the scratch file.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "daemon/windows/window_scan_cache.h"

namespace tolvin::KeptWindowScansIO {

using Scans = std::map<std::string, WindowScan::KeptScan>;

std::string pathBeside(const std::string& scratchPath);

// Which lines a scan takes as limit events, and which windows each teaches: scans kept under
// another rule (or none named; before rules, the service's refusals at the plan's limit were no
// limit events) are read again.
inline constexpr std::int64_t kLimitEventsRule = 3;

// {"limitEventsRule", "stateVersion": the scratch file's version, "root": …, "windowScans": …}.
// Decoding refuses a document that is damaged anywhere (json::DecodeError), or written for
// another version, rule or root (nothing).
std::string encode(const Scans& scans, const std::string& root);
std::optional<Scans> decode(const std::string& text, const std::string& expectedRoot);

// The scans at `path`, only when they read and decode for exactly `expectedRoot`.
std::optional<Scans> load(const std::string& path, const std::string& expectedRoot);
// Throws (std::system_error, json::EncodeError) on failure; a previous file then stays intact.
void save(const Scans& scans, const std::string& root, const std::string& path);

}  // namespace tolvin::KeptWindowScansIO
