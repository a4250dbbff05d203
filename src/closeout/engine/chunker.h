#pragma once

// The on-device model's context size turned into a chunk budget, and text cut to fit it:
// first into windows of the budget's words, then halved while the model measures a piece
// above the token ceiling, down to a floor in words.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::Chunker {

struct Budget {
    std::int64_t contextSize = 0;   // tokens the model takes
    double reserveFraction = 0;     // share of the context kept free
    std::int64_t reserveFloor = 0;  // least number of tokens kept free
    double wordsPerToken = 0;

    // max(reserveFraction × contextSize rounded half away from zero, reserveFloor).
    std::int64_t reserveTokens() const;
    // max(contextSize − reserveTokens, 1).
    std::int64_t tokenCeiling() const;
    // wordsPerToken × max(contextSize − reserveTokens, 0), rounded down.
    std::int64_t words() const;
};

// Consecutive windows of max(budget.words, 1) words, each joined with single spaces; none
// for a text without words.
std::vector<std::string> chunk(std::string_view text, const Budget& budget);

struct MeasuredChunks {
    std::vector<std::string> chunks;
    std::vector<std::int64_t> splitEvents;  // word counts of the pieces that were halved
    bool operator==(const MeasuredChunks&) const = default;
};

// The windows of chunk(), each halved (first half first) while it measures above the token
// ceiling and has more than `floorWords` words; a piece at the floor is kept whole though it
// measures above. One measure per piece processed, halves included.
MeasuredChunks chunkByMeasuredTokens(
    std::string_view text, const Budget& budget, std::int64_t floorWords,
    const std::function<std::int64_t(const std::string&)>& measure);

}  // namespace tolvin::Chunker
