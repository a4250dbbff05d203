#include "meter/session/session_state.h"

#include <algorithm>

namespace tolvin {

FileReads& SessionState::noteRead(std::string_view path, std::int64_t turn) {
    auto it = fileReads.find(path);
    if (it == fileReads.end()) {
        it = fileReads.emplace(filePaths.store(path), FileReads{}).first;
        it->second.firstTurn = turn;
    } else {
        it->second.laterTurns.push_back(turn);
    }
    return it->second;
}

void SessionState::noteTemplate(std::int64_t turn, std::uint64_t hash) {
    const TurnTemplate entry{turn, hash};
    auto before = [](const TurnTemplate& a, const TurnTemplate& b) {
        return a.turn != b.turn ? a.turn < b.turn : a.hash < b.hash;
    };
    // Uses come turn by turn, so the place is almost always at the end.
    if (turnR2Templates.empty() || before(turnR2Templates.back(), entry)) {
        turnR2Templates.push_back(entry);
        return;
    }
    auto place = std::lower_bound(turnR2Templates.begin(), turnR2Templates.end(), entry, before);
    if (place->turn != turn || place->hash != hash) turnR2Templates.insert(place, entry);
}

void SessionState::releaseLineState() {
    pendingToolUsesById = {};
    std::vector<TypedShareEvent>().swap(pendingTypedShareEvents);
    std::vector<std::size_t>().swap(pendingImageReads);
    // Only image runs read the sequence of user lines.
    if (imageReads.empty()) {
        std::deque<MediaEvent>().swap(mediaSequence);
        timestamps = {};
    }
}

}  // namespace tolvin
