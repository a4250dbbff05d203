#pragma once

// Today's share of the figures' parts, for what the feed shows between recomputes: the lifetime
// counts a turn the moment it is written (its pass has no end), today's pass only up to its
// instant, so the figures' own part of today is read from their parts' turns.

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "daemon/engine/transcript_today.h"
#include "meter/parts/transcript_part.h"

namespace tolvin::Daemon {

// The spend of the parts' turns stamped at or after `dayStart`, each request id once.
double spentSince(const FigureParts& parts, double dayStart);

// Turns already counted elsewhere, by key, against which further parts add what they add.
class HeldTurns {
  public:
    void hold(const TranscriptPart& part);
    void hold(const std::vector<std::uint64_t>& keys);
    // What the part adds in [dayStart, now) of turns not held before; its keys are held after.
    TranscriptToday addToday(const TranscriptPart& part, double dayStart, double now);

  private:
    std::unordered_set<std::uint64_t> keys_;
};

}  // namespace tolvin::Daemon
