#include "meter/day_text.h"

#include "base/text.h"

namespace tolvin {
namespace {

constexpr std::size_t kDayLength = 10;

}  // namespace

std::optional<std::string_view> dayOf(std::string_view timestamp) {
    // Fast path for the usual ASCII timestamp: with an ASCII character after the tenth, the
    // tenth ends a grapheme cluster unless the two are "\r\n".
    if (timestamp.size() > kDayLength) {
        bool ascii = true;
        for (std::size_t i = 0; i <= kDayLength && ascii; ++i) {
            ascii = static_cast<unsigned char>(timestamp[i]) < 0x80;
        }
        if (ascii && !(timestamp[kDayLength - 1] == '\r' && timestamp[kDayLength] == '\n')) {
            return timestamp.substr(0, kDayLength);
        }
    }
    std::string_view prefix = text::graphemePrefix(timestamp, kDayLength);
    if (text::graphemeCount(prefix) < kDayLength) return std::nullopt;
    return prefix;
}

}  // namespace tolvin
