#pragma once

// The legal documents' Markdown turned into styled runs for the legal window: each run of text
// with the kind of block it sits in and its emphasis. Blocks are joined by one line feed (the
// paragraph spacing gives the gap); list items start with their number or a bullet and an EN
// SPACE. Links keep only their text; code and strikethrough look like the text around them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::shellapp {

enum class LegalBlockKind {
    separator,  // the line feed between two blocks, without attributes
    title,      // a header of level 1
    heading,    // a header of level 2 to 6
    listItem,   // anything inside a list item, at any depth, that is no header
    body,       // paragraphs, quotes, code blocks, tables and text outside any block
};

struct LegalRun {
    std::string text;
    LegalBlockKind kind = LegalBlockKind::body;
    bool italic = false;
    bool bold = false;

    bool operator==(const LegalRun&) const = default;
};

namespace LegalMarkdownRenderer {
inline constexpr const char* kBullet = "\u2022";
inline constexpr const char* kEnSpace = "\u2002";
// Nothing when the parser gives up; the empty text gives no runs.
std::optional<std::vector<LegalRun>> render(std::string_view markdown);
// The runs' texts joined, for tests and logs.
std::string plainText(const std::vector<LegalRun>& runs);
}  // namespace LegalMarkdownRenderer

}  // namespace tolvin::shellapp
