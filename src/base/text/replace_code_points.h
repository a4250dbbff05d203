#pragma once

// The loop behind repairing UTF-8 and replacing control characters. ICU's U8_NEXT is a macro:
// this needs ICU's headers, not its libraries.

#include <unicode/utf8.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace tolvin::text {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// Copies `bytes` with every ill-formed sequence, and every code point `replaced` picks, written
// as U+FFFD.
template <typename Replaced>
std::string replaceCodePoints(std::string_view bytes, Replaced replaced) {
    std::string out;
    out.reserve(bytes.size() + 16);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    int32_t length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0 || replaced(c)) {
            out += kReplacementCharacter;
        } else {
            out.append(bytes.data() + start, static_cast<size_t>(i - start));
        }
    }
    return out;
}

}  // namespace tolvin::text
