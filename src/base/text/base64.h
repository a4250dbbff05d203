#pragma once

// Base64 (RFC 4648, standard alphabet, with padding): packed binary records kept inside the
// system's own JSON files, where one string costs far less to write and read than a number each.

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::base64 {

std::string encode(std::string_view bytes);

// The bytes of a text in the one form `encode` writes, or nothing for any other text: a length
// that is not a multiple of four, a character outside the alphabet, padding before the end, or
// bits past the last byte that are not zero. A damaged file is then refused rather than read as
// other bytes.
std::optional<std::string> decode(std::string_view text);

}  // namespace tolvin::base64
