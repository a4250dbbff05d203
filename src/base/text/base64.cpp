#include "base/text/base64.h"

#include <array>
#include <cstdint>

namespace tolvin::base64 {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kPad = '=';
constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> valuesOfCharacters() {
    std::array<std::uint8_t, 256> values{};
    values.fill(kNotInAlphabet);
    for (std::size_t k = 0; k < kAlphabet.size(); ++k) {
        values[static_cast<unsigned char>(kAlphabet[k])] = static_cast<std::uint8_t>(k);
    }
    return values;
}
constexpr std::array<std::uint8_t, 256> kValues = valuesOfCharacters();

std::uint8_t valueOf(char c) {
    return kValues[static_cast<unsigned char>(c)];
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string text((bytes.size() + 2) / 3 * 4, kPad);
    char* out = text.data();
    const auto byteAt = [&](std::size_t k) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    std::size_t k = 0;
    for (; k + 3 <= bytes.size(); k += 3, out += 4) {
        const std::uint32_t group = byteAt(k) << 16 | byteAt(k + 1) << 8 | byteAt(k + 2);
        out[0] = kAlphabet[group >> 18 & 63];
        out[1] = kAlphabet[group >> 12 & 63];
        out[2] = kAlphabet[group >> 6 & 63];
        out[3] = kAlphabet[group & 63];
    }
    const std::size_t left = bytes.size() - k;
    if (left > 0) {
        const std::uint32_t group = byteAt(k) << 16 | (left == 2 ? byteAt(k + 1) << 8 : 0);
        out[0] = kAlphabet[group >> 18 & 63];
        out[1] = kAlphabet[group >> 12 & 63];
        if (left == 2) out[2] = kAlphabet[group >> 6 & 63];
    }
    return text;
}

std::optional<std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // Padding only in the last group, as its last one or two characters.
    const std::size_t padded = text.empty() || text.back() != kPad ? 0
                               : text[text.size() - 2] != kPad     ? 1
                                                                   : 2;
    std::string bytes(text.size() / 4 * 3 - padded, '\0');
    char* out = bytes.data();
    for (std::size_t k = 0; k < text.size(); k += 4) {
        const std::size_t pads = k + 4 == text.size() ? padded : 0;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint8_t value = i < 4 - pads ? valueOf(text[k + i]) : 0;
            if (value == kNotInAlphabet) return std::nullopt;
            group = group << 6 | value;
        }
        *out++ = static_cast<char>(group >> 16 & 0xFF);
        if (pads < 2) *out++ = static_cast<char>(group >> 8 & 0xFF);
        if (pads < 1) *out++ = static_cast<char>(group & 0xFF);
        // The bits past the last byte are zero in the one form encode writes.
        if ((pads == 1 && (group & 0xFF) != 0) || (pads == 2 && (group & 0xFFFF) != 0)) {
            return std::nullopt;
        }
    }
    return bytes;
}

}  // namespace tolvin::base64
