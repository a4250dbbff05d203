#pragma once

// The desk's numbers and times as text: token counts, dollars, clock times and ages. Pure
// functions; the current time is an argument (Unix seconds) and times of day are taken in the
// IANA zone given (the process's own zone when none is given; an unknown one reads as UTC).
// Decimal points are always ".", whatever the user's locale.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin::desk {

namespace DeskFormat {
// 999, 1K, 1000K (for 999500 up to a million), 1.3M, 2.0B; negative counts as plain numbers.
std::string tokens(std::int64_t count);
// "9:15am", "12:05am", "1:07pm"; nothing for text that is not an ISO 8601 instant.
std::optional<std::string> clockTime(std::string_view iso,
                                     std::optional<std::string_view> timeZoneId = {});
// The clock time alone today, "yesterday 11:58pm", else "mar 2, 1:07pm".
std::optional<std::string> dayQualifiedClockTime(std::string_view iso, double now,
                                                 std::optional<std::string_view> timeZoneId = {});
}  // namespace DeskFormat

namespace DeskRelativeTime {
// "just now", "5m ago", "3h ago", "12d ago"; nothing for text that is not an ISO 8601 instant
// or that stands before the Unix epoch (a chat without activity).
std::optional<std::string> format(std::string_view iso, double now);
std::string format(double from, double to);
}  // namespace DeskRelativeTime

namespace DeskPriceWording {
// "under 1¢" below a cent, else "$1.50".
std::string text(double usd);
// "under 1K tokens" below a thousand, else "182K tokens".
std::string tokensText(std::int64_t tokens);
}  // namespace DeskPriceWording

// "$%.2f" with a point, whatever the locale.
std::string dollars(double usd);

}  // namespace tolvin::desk
