#pragma once

// How deep a JSON document read from outside may nest. The JSON libraries copy, print and
// walk a document one stack frame per level, so a few hundred kilobytes of brackets would
// overflow the stack; no document of ours or of the claude tool nests anywhere near this.

#include <cstddef>
#include <string_view>

namespace tolvin::json {

// Levels of arrays and objects: "[]" is 1 deep, "[[]]" 2. Deeper documents are refused.
inline constexpr std::size_t kMaxNestingDepth = 256;

// Whether the arrays and objects of the text nest deeper than `limit`, counting brackets
// outside strings. Linear, without allocating. It is exact for valid JSON and for every valid
// prefix of invalid JSON, which is all a parser ever builds, so checking the text first keeps
// any parser from building a deeper tree.
bool nestsDeeperThan(std::string_view text, std::size_t limit);

}  // namespace tolvin::json
