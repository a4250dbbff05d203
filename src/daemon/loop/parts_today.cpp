#include "daemon/loop/parts_today.h"

namespace tolvin::Daemon {

namespace {

// A turn without a request id is no other turn; one with an id counts the first time only.
bool firstTime(std::unordered_set<std::uint64_t>& keys, std::uint64_t key) {
    return key == 0 || keys.insert(key).second;
}

}  // namespace

double spentSince(const FigureParts& parts, double dayStart) {
    std::unordered_set<std::uint64_t> keys;
    double spent = 0;
    for (const TranscriptPart& part : parts.parts) {
        for (const PartTurn& turn : part.turns) {
            if (turn.instant >= dayStart && firstTime(keys, turn.key)) spent += turn.spentUsd;
        }
    }
    return spent;
}

void HeldTurns::hold(const TranscriptPart& part) {
    for (const PartTurn& turn : part.turns) {
        if (turn.key != 0) keys_.insert(turn.key);
    }
}

void HeldTurns::hold(const std::vector<std::uint64_t>& keys) {
    for (const std::uint64_t key : keys) {
        if (key != 0) keys_.insert(key);
    }
}

TranscriptToday HeldTurns::addToday(const TranscriptPart& part, double dayStart, double now) {
    TranscriptToday today{part.path};
    for (const PartTurn& turn : part.turns) {
        if (!firstTime(keys_, turn.key)) continue;
        if (!(turn.instant >= dayStart && turn.instant < now)) continue;
        today.spentUSD += turn.spentUsd;
        today.turns += 1;
    }
    return today;
}

}  // namespace tolvin::Daemon
