#pragma once

// Unicode text helpers over ICU. Texts are UTF-8 std::string / std::string_view throughout.
// "Characters" are user-perceived characters (extended grapheme clusters), so "\r\n" is one.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvin::text {

bool isValidUtf8(std::string_view bytes);

// Replaces every ill-formed sequence by U+FFFD (one per maximal subpart, the Unicode
// recommendation), leaving well-formed text byte for byte as it was.
std::string repairUtf8(std::string_view bytes);

// Number of grapheme clusters.
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);

// Trims spaces and tabs: the Unicode space separators (Zs) and U+0009, not line breaks.
std::string_view trimSpacesAndTabs(std::string_view text);
// Trims white space and line breaks: every code point with the White_Space property.
std::string_view trimWhitespaceAndNewlines(std::string_view text);

// The standard text order: compares the canonically composed (NFC) forms by Unicode scalar
// values, so canonically equivalent texts are equal. Returns <0, 0 or >0.
int compareStandard(std::string_view a, std::string_view b);
inline bool lessStandard(std::string_view a, std::string_view b) { return compareStandard(a, b) < 0; }
std::string toNFC(std::string_view text);

}  // namespace tolvin::text
