/*
 * Leaves both conversions to the base iso8601 functions, and gives nothing for absent or empty
 * text without parsing it.
 */
#include "daemon/time/iso8601_text.h"

#include "base/time/iso8601.h"

namespace tolvin::ISO8601 {

std::string fractional(double unixSeconds) {
    return iso8601::formatWithFraction(unixSeconds);
}

std::optional<double> parse(std::optional<std::string_view> text) {
    if (!text || text->empty()) return std::nullopt;
    return iso8601::parse(*text);
}

}  // namespace tolvin::ISO8601
