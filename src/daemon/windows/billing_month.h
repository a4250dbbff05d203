#pragma once

// The billing month: the billing day the application writes into its config file, the instant
// the current billing month began, and the instant the next one begins. Instants are seconds
// since the Unix epoch; dates are Gregorian midnights in the given IANA zone (an identifier the
// system does not know reads as UTC, as for the local day).

#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"

namespace tolvin {

namespace TolvinConfig {

inline constexpr const char* kFileName = "config.json";

// "config.json" in the application folder.
std::string defaultPath();

// The file's "billing_day" when it is an integer from 1 to 31. A missing, unreadable,
// oversized or malformed file, a missing key and any other value (null, text, a fraction) give
// nothing.
std::optional<int> billingDay(const std::string& path,
                              const FileSystem& fs = RealFileSystem::shared());

}  // namespace TolvinConfig

namespace MonthAnchor {

// Midnight of the billing day that began the billing month containing `unixSeconds`: never
// after it, and on the billing day itself that day's midnight. In a month shorter than the
// billing day its last day stands in. Nothing for a day outside 1..31 or a date the calendar
// cannot form.
std::optional<double> anchor(int billingDay, double unixSeconds, std::string_view timeZoneId);

}  // namespace MonthAnchor

namespace BillingRenewal {

// Midnight of the billing day that begins the next billing month: always strictly after
// `unixSeconds`. On a billing day cut short by a short month (30 April for day 31) the month
// has already begun at that midnight, so the renewal is the next month's, never today's.
std::optional<double> nextCycleStart(int billingDay, double unixSeconds,
                                     std::string_view timeZoneId);

}  // namespace BillingRenewal

}  // namespace tolvin
