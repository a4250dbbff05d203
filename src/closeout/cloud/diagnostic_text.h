#pragma once

// Texts that quote outside input inside a failure reason, so that a path holding quotes,
// line breaks or control characters cannot forge or break the reason around it.

#include <string>
#include <string_view>

namespace tolvin::DiagnosticText {

// In double quotes, with `\\`, `\"`, `\'`, `\t`, `\n`, `\r` and `\0` escaped and every other
// control character written as `\u{XX}` (upper-case hexadecimal, no leading zeros).
std::string debugQuoted(std::string_view text);

// "(empty)", or "(<n> chars, starts with <first 20 characters debug-quoted>)", counting
// user-perceived characters.
std::string describe(std::string_view text);

}  // namespace tolvin::DiagnosticText
