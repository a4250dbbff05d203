#include "meter/lines/timestamp_texts.h"

#include <array>
#include <optional>

#include "base/text/text.h"

namespace tolvin {
namespace {

constexpr std::string_view kShape = "0000-00-00T00:00:00.000Z";
constexpr TimestampTexts::Key kOtherFlag = TimestampTexts::Key{1} << 63;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The seventeen digits of a text of the usual shape as one number, or nothing.
std::optional<TimestampTexts::Key> packed(std::string_view text) {
    if (text.size() != kShape.size()) return std::nullopt;
    TimestampTexts::Key value = 0;
    // Unrolled, every position's test is known when compiled: a pass packs a key per user line.
#pragma GCC unroll 24
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        if (kShape[i] != '0') {
            if (text[i] != kShape[i]) return std::nullopt;
        } else if (isDigit(text[i])) {
            value = value * 10 + static_cast<TimestampTexts::Key>(text[i] - '0');
        } else {
            return std::nullopt;
        }
    }
    return value;
}

std::array<char, kShape.size()> unpacked(TimestampTexts::Key value) {
    std::array<char, kShape.size()> text{};
    for (std::size_t i = kShape.size(); i-- > 0;) {
        if (kShape[i] != '0') {
            text[i] = kShape[i];
        } else {
            text[i] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
    }
    return text;
}

}  // namespace

TimestampTexts::Key TimestampTexts::keep(std::string_view text) {
    if (auto value = packed(text)) return *value;
    // Lines of one file usually share an unusual shape or lack a timestamp alike.
    if (others_.empty() || others_.back() != text) others_.emplace_back(text);
    return kOtherFlag | (others_.size() - 1);
}

std::string TimestampTexts::text(Key key) const {
    if ((key & kOtherFlag) != 0) return others_[key & ~kOtherFlag];
    const auto digits = unpacked(key);
    return std::string(digits.data(), digits.size());
}

int TimestampTexts::compare(Key a, Key b) const {
    if (((a | b) & kOtherFlag) == 0) return a < b ? -1 : (a > b ? 1 : 0);
    std::array<char, kShape.size()> bufferA{}, bufferB{};
    auto view = [this](Key key, std::array<char, kShape.size()>& buffer) -> std::string_view {
        if ((key & kOtherFlag) != 0) return others_[key & ~kOtherFlag];
        buffer = unpacked(key);
        return {buffer.data(), buffer.size()};
    };
    return text::compareStandard(view(a, bufferA), view(b, bufferB));
}

}  // namespace tolvin
