#pragma once

// Edits one member of a JSON document's top-level object in the document's own text: its
// value replaced, the member added, or the member removed, every other byte kept. Claude
// Code's settings file is the user's (often kept in a dotfiles repository), so a change of
// ours must show as that one change, whatever the file's indentation, escapes or number
// spellings.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin::JsonMemberText {

// Where a value lies in the text: [begin, end).
struct Span {
    std::size_t begin = 0;
    std::size_t end = 0;

    bool operator==(const Span&) const = default;
};

// The value of the member `key` of the object whose text is `object` (a span of `text` that
// holds one JSON object); nothing when the member is missing or named twice. The answer is
// meaningful for valid JSON only (callers parse it first); other text never makes it read
// past the end, and a value it finds always begins inside the text.
std::optional<Span> memberValue(std::string_view text, Span object, std::string_view key);

// The whole text's top-level object.
std::optional<Span> topLevelObject(std::string_view text);

// `text` with the value of the top-level member `key` replaced by `valueText`, or the member
// added after the last one (laid out as the members before it are) when missing. Nothing
// when the member is named twice, where which one counts is the reader's guess.
std::optional<std::string> setMember(std::string_view text, std::string_view key,
                                     std::string_view valueText);

// `text` without the top-level member `key` and the separator that joined it to its
// neighbours; the text unchanged when there is no such member, nothing when it is named
// twice. Undoes `setMember`'s addition byte for byte.
std::optional<std::string> removeMember(std::string_view text, std::string_view key);

// `text` with the span replaced.
std::string replaced(std::string_view text, Span span, std::string_view with);

// A JSON string literal for `value`.
std::string stringLiteral(std::string_view value);

}  // namespace tolvin::JsonMemberText
