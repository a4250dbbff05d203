#pragma once

// The closeout's one definition of a word: a maximal run of characters (grapheme clusters)
// that are not white space, a character being white space when its first code point has the
// Unicode White_Space property. "\r\n" is one such character.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::WordSplit {

std::vector<std::string> words(std::string_view text);

struct Halves {
    std::string first;
    std::string second;
    std::size_t wordCount = 0;
    bool operator==(const Halves&) const = default;
};

// Splits the words at max(n, 2) / 2 and rejoins each half with single spaces: one word gives
// that word and an empty second half. A text without words gives two empty halves.
Halves halve(std::string_view text);

}  // namespace tolvin::WordSplit
