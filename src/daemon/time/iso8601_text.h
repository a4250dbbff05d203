#pragma once

// The one way the engine turns instants into text and text into instants. Instants are
// seconds since the Unix epoch (double).

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::ISO8601 {

// "2026-01-31T09:05:07.250Z": UTC, exactly three fractional digits. Every instant the engine
// writes as text goes through this.
std::string fractional(double unixSeconds);

// Reads an internet date-time with or without fractional seconds ("Z" or a numeric offset).
// Absent or empty text, a date alone, a local time without zone or free text give nothing.
std::optional<double> parse(std::optional<std::string_view> text);

}  // namespace tolvin::ISO8601
