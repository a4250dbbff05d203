#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace tolvin {

// Token counts come from outside input: hostile values near 2^63 must not overflow, which in
// C++ would be undefined behaviour. Sums clamp at the ends of the 64-bit range instead.
inline std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_add_overflow(a, b, &out)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

inline std::int64_t subSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t out;
    if (__builtin_sub_overflow(a, b, &out)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return out;
}

// A double becomes an integer only when it is finite and inside the 64-bit range.
inline std::optional<std::int64_t> checkedInt64(double value) {
    // 2^63 is exactly representable; every double below it converts without overflow.
    constexpr double kLimit = 9223372036854775808.0;
    if (!std::isfinite(value) || value < -kLimit || value >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

// A JSON number written with a fraction or exponent counts as an integer when it is whole and
// in range. As a double, -2^63 also stands for integers just below the range (such as
// -9223372036854775809.0), so only values strictly inside (-2^63, 2^63) pass; an integer
// written without fraction or exponent is not affected.
inline std::optional<std::int64_t> wholeNumberInt64(double value) {
    if (value != std::floor(value) || value <= -9223372036854775808.0) return std::nullopt;
    return checkedInt64(value);
}

}  // namespace tolvin
