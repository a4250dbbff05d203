#include "meter/lines/day_text.h"

#include "base/text/text.h"

namespace tolvin {
namespace {

constexpr std::size_t kDayLength = 10;

}  // namespace

std::optional<std::string_view> dayOf(std::string_view timestamp) {
    // Fast path for the usual ASCII timestamp: among ASCII characters only "\r\n" forms a
    // cluster of two, so without a carriage return the first ten bytes are ten characters.
    if (timestamp.size() > kDayLength) {
        bool plain = true;
        for (std::size_t i = 0; i <= kDayLength && plain; ++i) {
            const auto byte = static_cast<unsigned char>(timestamp[i]);
            plain = byte < 0x80 && byte != '\r';
        }
        if (plain) return timestamp.substr(0, kDayLength);
    }
    std::string_view prefix = text::graphemePrefix(timestamp, kDayLength);
    if (text::graphemeCount(prefix) < kDayLength) return std::nullopt;
    return prefix;
}

}  // namespace tolvin
