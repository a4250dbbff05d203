#pragma once

// Text a user may paste into a shell, made safe: every outside string becomes one word.

#include <string>
#include <string_view>

namespace tolvin::desk {

// One single-quoted shell word: each "'" becomes "'\''" (close, escaped quote, reopen). Any
// text, line feeds included, reads back unchanged and undergoes no expansion.
std::string shellQuote(std::string_view text);

}  // namespace tolvin::desk
