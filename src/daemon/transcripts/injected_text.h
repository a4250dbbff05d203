#pragma once

#include <string>
#include <string_view>

namespace tolvin::InjectedText {

// The user's own words in the text of a user line: the text without what Claude Code itself
// writes into user lines (its `<system-reminder>` blocks, the caveat before a local command's
// lines, and the `<command-name>`, `<command-message>`, `<command-args>`,
// `<local-command-stdout>` and `<local-command-stderr>` wrappers), trimmed. A block ends at the
// closing tag of its own opening tag, so one quoting another ends where it does. An opening tag
// without a closing tag is the user's text unless nothing of the user's stands before it (a
// text cut short); then it runs to the end. Empty when nothing else is there. Linear in the
// text's length.
std::string ownWords(std::string_view text);

// The command a user line ran, as the user typed it: the text of its first `<command-name>`
// block, then that of its first `<command-args>` block, trimmed ("/review PR 42"). Empty when
// the text names no command.
std::string commandLine(std::string_view text);

// A user line as the user wrote it: their own words, or, when there are none, the command the
// line ran. `ownWords` tells which of the two `text` is; empty when the line has neither.
struct AsTyped {
    std::string text;
    bool ownWords = false;
};
AsTyped asTyped(std::string_view text);

}  // namespace tolvin::InjectedText
