/*
 * Turns amounts into 64-bit whole cents or dollars first and builds the text from their digits,
 * with the separators written in by hand. clampedFloor guards conversions that could leave the
 * integer range. groupedUSD and menuTitle share groupedInteger for the dollars.
 */
#include "base/numbers/money_format.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace tolvin::MoneyFormat {
namespace {

// A figure past the 64-bit range only comes from a damaged feed; it shows as the largest one.
std::int64_t clampedFloor(double value) {
    const double floored = std::floor(value);
    if (floored >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (floored <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(floored);
}

// A comma goes before a digit when the count of digits from it to the end is a multiple of three:
// "1234567" gets one at i = 1 (6 left) and i = 4 (3 left). The i > 0 test keeps "123456" from
// starting with one.
std::string groupDigits(const std::string& digits) {
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

}  // namespace

std::string groupedInteger(std::int64_t value) {
    const bool negative = value < 0;
    // Through unsigned so that the smallest value has a magnitude.
    std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(value) : value;
    const std::string grouped = groupDigits(std::to_string(magnitude));
    return negative ? "-" + grouped : grouped;
}

std::string groupedUSD(double value) {
    if (!std::isfinite(value)) return "$0.00";
    const bool negative = value < 0;
    const double cents = std::round(std::fabs(value) * 100.0);
    // Past this the cast to integer cents could overflow, so the floored dollars are shown without
    // decimals.
    if (cents >= 9.2e18)
        return std::string(negative ? "-$" : "$") + groupedInteger(clampedFloor(std::fabs(value)));
    const auto whole = static_cast<std::int64_t>(cents) / 100;
    const auto rest = static_cast<std::int64_t>(cents) % 100;
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%02lld", static_cast<long long>(rest));
    return std::string(negative ? "-$" : "$") + groupedInteger(whole) + fraction;
}

std::string menuTitle(double avoidableUSD) {
    if (!std::isfinite(avoidableUSD) || avoidableUSD < 0.01) return "";
    if (avoidableUSD < 100) {
        // 0.29 * 100 comes out just under 29 in binary, and the floor alone would give 28; the
        // small addend brings it to 29.
        const auto cents = clampedFloor(avoidableUSD * 100 + 0.000001);
        char text[32];
        std::snprintf(text, sizeof text, "$%lld.%02lld", static_cast<long long>(cents / 100),
                      static_cast<long long>(cents % 100));
        return text;
    }
    return "$" + groupedInteger(clampedFloor(avoidableUSD + 0.000001));
}

}  // namespace tolvin::MoneyFormat
