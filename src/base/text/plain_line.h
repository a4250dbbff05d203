#pragma once

// Outside text (a tool's error output, a server's message) made fit to stand inside one of our
// own sentences: one line, no control characters, no terminal escape sequences.

#include <cstddef>
#include <string>
#include <string_view>

namespace tolvin::text {

// The text with ill-formed UTF-8 repaired, terminal escape sequences (ESC [ ... final byte)
// dropped, every run of white space and control characters (line breaks and tabs included)
// made one space, trimmed at both ends.
std::string plainLine(std::string_view text);

// The first line of the text that holds more than white space, made plain; "" when none does.
std::string firstPlainLine(std::string_view text);

// The first `count` characters of a plain line, with "…" after them when it was longer.
std::string shortened(std::string_view line, std::size_t count);

}  // namespace tolvin::text
