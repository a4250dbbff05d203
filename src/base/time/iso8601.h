#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tolvin::iso8601 {

// Instants are seconds since the Unix epoch, as double.
//
// Parses an internet date-time (RFC 3339: YYYY-MM-DDTHH:MM:SS, an optional fraction, then "Z"
// or a +HH:MM / -HH:MM offset). The form with fractional seconds is tried first, then the one
// without, which together accept exactly these two shapes. Anything else gives nothing.
std::optional<double> parse(std::string_view text);

// "2026-08-17T09:30:05Z": UTC, whole seconds (the fraction is dropped).
std::string formatWholeSeconds(double unixSeconds);
// "2026-08-17T09:30:05.123Z": UTC, milliseconds.
std::string formatWithFraction(double unixSeconds);
// The same text written into `out`, for callers that write many and keep none.
constexpr std::size_t kWithFractionLength = 24;
void writeWithFraction(double unixSeconds, std::span<char, kWithFractionLength> out);

// Seconds since 1 January 2001 00:00:00 UTC, as some stored files keep instants.
constexpr double kUnixTo2001 = 978307200.0;
inline double toReferenceSeconds(double unixSeconds) { return unixSeconds - kUnixTo2001; }
inline double fromReferenceSeconds(double referenceSeconds) { return referenceSeconds + kUnixTo2001; }

}  // namespace tolvin::iso8601
