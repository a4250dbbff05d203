#include "base/text/raw_name_text.h"

#include "base/text/text.h"

namespace tolvin::RawNameText {
namespace {

constexpr std::string_view kMarker = "\xEF\xBF\xBF";  // U+FFFF
constexpr std::string_view kHexDigits = "0123456789abcdef";

int hexValue(char c) {
    const auto at = kHexDigits.find(c);
    return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

}  // namespace

std::string toStored(std::string_view raw) {
    if (text::isValidUtf8(raw) && !raw.starts_with(kMarker)) return std::string(raw);
    std::string stored(kMarker);
    for (const char c : raw) {
        const auto byte = static_cast<unsigned char>(c);
        stored += kHexDigits[byte >> 4];
        stored += kHexDigits[byte & 0x0f];
    }
    return stored;
}

std::string fromStored(std::string_view stored) {
    if (!stored.starts_with(kMarker)) return std::string(stored);
    const std::string_view hex = stored.substr(kMarker.size());
    if (hex.size() % 2 != 0) return std::string(stored);
    std::string raw;
    raw.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexValue(hex[i]);
        const int low = hexValue(hex[i + 1]);
        if (high < 0 || low < 0) return std::string(stored);
        raw += static_cast<char>(high << 4 | low);
    }
    return raw;
}

}  // namespace tolvin::RawNameText
