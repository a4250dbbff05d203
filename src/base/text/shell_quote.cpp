/*
 * Wraps text in single quotes as one shell word and reads such a word back; the reader knows only
 * the escape that the writer emits, so both must change together.
 */
#include "base/text/shell_quote.h"

namespace tolvin {

namespace {
constexpr std::string_view kEscapedQuote = "\\''";
}  // namespace

std::string shellQuote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::optional<std::pair<std::string, std::string_view>> takeShellQuoted(std::string_view text) {
    if (text.empty() || text.front() != '\'') return std::nullopt;
    std::string word;
    std::size_t at = 1;
    for (;;) {
        const std::size_t close = text.find('\'', at);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(text.substr(at, close - at));
        const std::string_view after = text.substr(close + 1);
        // A closing quote without the escape after it ends the word: 'a'\''b' x gives a'b and
        // leaves " x".
        if (!after.starts_with(kEscapedQuote)) return std::pair{std::move(word), after};
        word += '\'';
        at = close + 1 + kEscapedQuote.size();
    }
}

}  // namespace tolvin
