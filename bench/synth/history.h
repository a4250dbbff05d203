#pragma once

#include <cstdint>
#include <filesystem>

#include "synth/chat_writer.h"

namespace tolvin::bench {

struct HistoryOptions {
    std::filesystem::path out;  // becomes the Claude Code folder: the history goes to out/projects
    std::uint64_t bytes = 0;  // about this many bytes in all (the last chat may run over a little)
    std::uint64_t seed = 1;
    // One project with one chat of about `bytes` (its sub-agent transcripts beside it): the
    // longest single transcript a history can hold.
    bool oneChat = false;
};

struct HistoryResult {
    std::filesystem::path projectsRoot;
    HistoryStats stats;
};

// Writes a synthetic Claude Code history; the same options always give the same bytes.
// Throws std::runtime_error when out/projects exists and is not empty, or on a write failure.
HistoryResult writeSyntheticHistory(const HistoryOptions& options);

}  // namespace tolvin::bench
