#pragma once

// Today's tokens by model family as a live engine that reads the whole tree afresh counts them,
// taken from the assistant lines a metering pass reads anyway, so that no second reading of the
// tree is needed. Within a transcript, lines form turns as the engine forms them: a run of lines
// with one request id is one turn, whose later lines add what they grew by. Across transcripts,
// a request id counts in the first transcript of the engine's reading order that opens a turn
// with it, as the engine's own duplicate rule has it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "meter/pass/meter_engine.h"

namespace tolvin {

class TodayTokensByFamily {
  public:
    // `readingOrder`: the transcripts in the order the engine reads them; today is the instants
    // from `boundary` (inclusive) to `now` (exclusive).
    TodayTokensByFamily(const std::vector<std::string>& readingOrder, double boundary, double now);

    // One transcript's assistant lines (MeterEngine::AssistantLinesOfFile); a transcript the
    // engine would not read is left out.
    void addFile(const std::string& path,
                 const std::vector<MeterEngine::AssistantLineFacts>& lines);

    // A family the engine met today is present, with 0 when its turns added nothing.
    std::map<std::string, std::int64_t> count() const;

  private:
    // What a turn adds to today when its request id is new: `turn` numbers the turn in its
    // transcript.
    struct Share {
        std::size_t turn = 0;
        std::string family;
        std::int64_t tokens = 0;
    };
    // One transcript's turns. Every turn of the history is kept, since an id met first on
    // another day still keeps a later transcript's turn out; so their ids are one text, not a
    // string each, and only today's turns have shares.
    struct FileTurns {
        std::string requestIds;  // one after another; a turn without one has an empty one
        std::vector<std::size_t> requestIdEnds;  // where each turn's id ends in `requestIds`
        std::vector<Share> shares;               // in the order of the turns
        std::string_view requestId(std::size_t turn) const;
    };

    FileTurns turnsOf(const std::vector<MeterEngine::AssistantLineFacts>& lines) const;

    std::unordered_map<std::string, std::size_t> positions_;
    std::vector<FileTurns> turnsByPosition_;
    double boundary_;
    double now_;
};

}  // namespace tolvin
