#include "meter/lines/line_fingerprint.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>

namespace tolvin {
namespace {

// Sums of line hashes weighted by powers of a base, modulo the prime 2^61 - 1: a line's weight
// depends on its number, so moving, adding or dropping a line changes the sum.
constexpr std::uint64_t kPrime = (std::uint64_t{1} << 61) - 1;
constexpr std::uint64_t kBase = 0x1f3d5b79a2c4e687 % kPrime;
constexpr std::uint64_t kDroppedLine = 0x6b43a9b5e1c2d37f % kPrime;
constexpr std::uint64_t kEnd = 0x2545f4914f6cdd1d % kPrime;

std::uint64_t reduce(unsigned __int128 x) {
    std::uint64_t r = static_cast<std::uint64_t>(x & kPrime) + static_cast<std::uint64_t>(x >> 61);
    r = (r & kPrime) + (r >> 61);
    return r >= kPrime ? r - kPrime : r;
}

std::uint64_t multiply(std::uint64_t a, std::uint64_t b) {
    return reduce(static_cast<unsigned __int128>(a) * b);
}

std::uint64_t addModPrime(std::uint64_t a, std::uint64_t b) {
    const std::uint64_t sum = a + b;  // both below 2^61: no overflow
    return sum >= kPrime ? sum - kPrime : sum;
}

std::uint64_t power(std::uint64_t base, std::uint64_t exponent) {
    std::uint64_t result = 1;
    while (exponent > 0) {
        if ((exponent & 1) != 0) result = multiply(result, base);
        base = multiply(base, base);
        exponent >>= 1;
    }
    return result;
}

}  // namespace

void LineFingerprint::add(std::optional<std::string_view> text, std::int64_t lineNumber) {
    if (lineNumber - powerAt_ > 64) {
        power_ = power(kBase, static_cast<std::uint64_t>(lineNumber));
        powerAt_ = lineNumber;
    }
    for (; powerAt_ < lineNumber; ++powerAt_) power_ = multiply(power_, kBase);
    const std::uint64_t hash =
        text ? XXH3_64bits(text->data(), text->size()) % kPrime : kDroppedLine;
    value_ = addModPrime(value_, multiply(hash, power_));
}

std::uint64_t LineFingerprint::join(std::uint64_t first, std::int64_t firstLines,
                                    std::uint64_t second) {
    return addModPrime(
        first,
        multiply(second,
                 power(kBase, static_cast<std::uint64_t>(std::max<std::int64_t>(firstLines, 0)))));
}

std::uint64_t LineFingerprint::sealed(std::uint64_t value, std::int64_t lines) {
    return addModPrime(
        value,
        multiply(kEnd,
                 power(kBase, static_cast<std::uint64_t>(std::max<std::int64_t>(lines, 0) + 1))));
}

}  // namespace tolvin
