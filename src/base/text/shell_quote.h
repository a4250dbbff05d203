#pragma once

// Text a user may paste into a shell, made safe: every outside string becomes one word.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tolvin {

// One single-quoted shell word: each "'" becomes "'\''" (close, escaped quote, reopen). Any
// text, line feeds included, reads back unchanged and undergoes no expansion.
std::string shellQuote(std::string_view text);

// Reads back the word that shellQuote made at the start of `text`: its text and what follows
// it. Nothing when `text` does not start with such a word.
std::optional<std::pair<std::string, std::string_view>> takeShellQuoted(std::string_view text);

}  // namespace tolvin
