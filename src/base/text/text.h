#pragma once

// Unicode text helpers over ICU. Texts are UTF-8 std::string / std::string_view throughout.
// "Characters" are user-perceived characters (extended grapheme clusters), so "\r\n" is one.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::text {

bool isValidUtf8(std::string_view bytes);

// Replaces every ill-formed sequence by U+FFFD (one per maximal subpart, the Unicode
// recommendation), leaving well-formed text byte for byte as it was.
std::string repairUtf8(std::string_view bytes);

// Also replaces by U+FFFD every control character (C0, DEL and C1, line feed, carriage return
// and ESC included), the line and paragraph separators, and every bidirectional formatting
// character (marks, embeddings, overrides, isolates), so outside text shown on a terminal can
// neither start a line of its own, nor send escape sequences, nor reorder the text around it. Each
// replacement is one character wide.
std::string replaceControls(std::string_view text);

// Number of grapheme clusters.
std::size_t graphemeCount(std::string_view text);
// The first `count` grapheme clusters (the whole text when it has fewer).
std::string_view graphemePrefix(std::string_view text, std::size_t count);

// Trims spaces and tabs: the Unicode space separators (Zs) and U+0009, not line breaks.
std::string_view trimSpacesAndTabs(std::string_view text);
// Trims white space and line breaks: every code point with the White_Space property.
std::string_view trimWhitespaceAndNewlines(std::string_view text);
// `text` with its ASCII letters lowercased and every other byte as it is: for names that are
// ASCII by definition (URL schemes, host names), where locale and Unicode rules must not apply.
std::string asciiLowercase(std::string_view text);
// Where `lowerAsciiNeedle` (lowercase ASCII) first stands in `haystack`, whose ASCII letters
// are folded to lowercase for the comparison; npos when it does not.
std::size_t findFoldingAscii(std::string_view haystack, std::string_view lowerAsciiNeedle);

// The standard text order: compares the canonically composed (NFC) forms by Unicode scalar
// values, so canonically equivalent texts are equal. Returns <0, 0 or >0.
int compareStandard(std::string_view a, std::string_view b);
inline bool lessStandard(std::string_view a, std::string_view b) { return compareStandard(a, b) < 0; }
std::string toNFC(std::string_view text);

// Code point properties. An ill-formed sequence reads as U+FFFD, which has none of them.
bool isWhiteSpace(char32_t c);      // the White_Space property
bool isAlphabetic(char32_t c);      // the Alphabetic property
bool isLetterOrNumber(char32_t c);  // general category L* (letter) or N* (number)
// The first code point of a text; U+FFFD when the text is empty or begins ill-formed.
char32_t firstCodePoint(std::string_view text);

// Visits every grapheme cluster in order, as a view into `text`. Safe to nest: the visitor may
// itself use any helper of this file.
void forEachGrapheme(std::string_view text, const std::function<void(std::string_view)>& visit);
// Whether a byte offset lies between two grapheme clusters (0 and the size always do).
bool isGraphemeBoundary(std::string_view text, std::size_t offset);
// The cluster that ends at / begins at a byte offset, or an empty view at either end of the
// text. The offset is expected to be a boundary; inside a cluster the nearest boundaries rule.
std::string_view graphemeBefore(std::string_view text, std::size_t offset);
std::string_view graphemeAfter(std::string_view text, std::size_t offset);

// The items with the separator between each two.
std::string join(std::span<const std::string> items, std::string_view separator);
// The count and an English noun, plural unless the count is 1: "1 file", "2 files", "0 chats".
std::string counted(std::int64_t count, std::string_view noun);

// Full Unicode default lower-casing (root locale; one code point may become several).
std::string toLowerFull(std::string_view text);

// The maximal runs of grapheme clusters whose first code point is Alphabetic, in order, as
// views into `text`. Everything else (digits, apostrophes, white space) separates runs.
std::vector<std::string_view> alphabeticRuns(std::string_view text);

}  // namespace tolvin::text
