/*
 * Cuts a text into pieces sized for a model's context. Budget derives two limits from one reserve:
 * words() sizes the first windows by estimate, and tokenCeiling() is what measured pieces are held
 * against. chunkByMeasuredTokens() passes each window from chunk() to process(), which works depth
 * first, so pieces stay in text order.
 */
#include "closeout/engine/chunker.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "closeout/grading/word_split.h"

namespace tolvin::Chunker {
namespace {

// The budget's figures come from the platform's context size; a product that is not a
// finite number in range must still give a figure, never undefined behaviour.
std::int64_t clampToInt64(double value) {
    // NaN goes first: it does not compare below zero, so the last line would make it the maximum.
    if (std::isnan(value)) return 0;
    if (std::optional<std::int64_t> exact = checkedInt64(value)) return *exact;
    return value < 0 ? std::numeric_limits<std::int64_t>::min()
                     : std::numeric_limits<std::int64_t>::max();
}

void process(const std::string& piece, const Budget& budget, std::int64_t floorWords,
             const std::function<std::int64_t(const std::string&)>& measure, MeasuredChunks& out) {
    if (measure(piece) <= budget.tokenCeiling()) {
        out.chunks.push_back(piece);
        return;
    }
    WordSplit::Halves halves = WordSplit::halve(piece);
    std::int64_t wordCount = static_cast<std::int64_t>(halves.wordCount);
    // With a floor of 150, a 300-word piece above the ceiling is halved, but a 150-word one is
    // kept. The count is recorded before recursing, so a piece precedes its own parts in
    // splitEvents.
    if (wordCount > floorWords) {
        out.splitEvents.push_back(wordCount);
        process(halves.first, budget, floorWords, measure, out);
        process(halves.second, budget, floorWords, measure, out);
    } else {
        out.chunks.push_back(piece);
    }
}

}  // namespace

std::int64_t Budget::reserveTokens() const {
    return std::max(clampToInt64(std::round(reserveFraction * static_cast<double>(contextSize))),
                    reserveFloor);
}

std::int64_t Budget::tokenCeiling() const {
    return std::max<std::int64_t>(subSaturating(contextSize, reserveTokens()), 1);
}

std::int64_t Budget::words() const {
    // Zero can stand here, unlike in tokenCeiling(); chunk() raises the resulting size to one
    // word.
    std::int64_t available = std::max<std::int64_t>(subSaturating(contextSize, reserveTokens()), 0);
    return clampToInt64(std::floor(wordsPerToken * static_cast<double>(available)));
}

std::vector<std::string> chunk(std::string_view text, const Budget& budget) {
    std::vector<std::string> words = WordSplit::words(text);
    std::vector<std::string> windows;
    if (words.empty()) return windows;
    // The upper bound keeps start + size from overflowing on a huge budget, the lower one keeps
    // the loop advancing. The clamp needs at least one word, hence the empty check before it. Ten
    // words at size 4 give windows of 4, 4 and 2.
    const std::size_t size = static_cast<std::size_t>(
        std::clamp<std::int64_t>(budget.words(), 1, static_cast<std::int64_t>(words.size())));
    for (std::size_t start = 0; start < words.size(); start += size) {
        std::size_t end = std::min(start + size, words.size());
        windows.push_back(
            text::join(std::span<const std::string>(words).subspan(start, end - start), " "));
    }
    return windows;
}

MeasuredChunks chunkByMeasuredTokens(
    std::string_view text, const Budget& budget, std::int64_t floorWords,
    const std::function<std::int64_t(const std::string&)>& measure) {
    MeasuredChunks out;
    for (const std::string& piece : chunk(text, budget)) {
        process(piece, budget, floorWords, measure, out);
    }
    return out;
}

}  // namespace tolvin::Chunker
