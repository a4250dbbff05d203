#pragma once

#include <string>
#include <string_view>

namespace tolvin::InjectedText {

// The user's own words in the text of a user line: the text without what Claude Code itself
// writes into user lines (its `<system-reminder>` blocks, the caveat before a local command's
// lines, and the `<command-name>`, `<command-message>`, `<command-args>`,
// `<local-command-stdout>` and `<local-command-stderr>` wrappers), trimmed. A block without its
// closing tag runs to the end of the text, as in a text cut short. Empty when nothing else is
// there.
std::string ownWords(std::string_view text);

}  // namespace tolvin::InjectedText
