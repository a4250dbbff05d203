#pragma once

// The billing day (the override, else the day the subscription started) and the next renewal
// shown on the board. Dates are taken in the IANA zone given (in the application the user's
// own, LocalDay::processTimeZoneId(); an identifier the system does not know reads as UTC);
// instants are seconds since the Unix epoch.

#include <optional>
#include <string>
#include <string_view>

namespace tolvin::shellapp {

namespace InferredBillingDay {
// The day of month of the subscription's start in the zone; nothing for no text or text that
// is not an ISO 8601 internet date-time (with or without fractional seconds).
std::optional<int> dayOfMonth(const std::optional<std::string>& subscriptionCreatedAt,
                              std::string_view timeZoneId);
}  // namespace InferredBillingDay

struct EffectiveBillingDay {
    std::optional<int> day;  // 1 to 31 when set
    bool inferred = false;   // the day came from the subscription's start

    bool operator==(const EffectiveBillingDay&) const = default;

    static EffectiveBillingDay resolve(std::optional<int> override,
                                       const std::optional<std::string>& subscriptionCreatedAt,
                                       std::string_view timeZoneId);
};

// The application's renewal, as the board shows it. Unlike the engine's billing month, which
// never renews on the day it began, this counts from today's date: on a billing day cut short
// by a short month (30 April for day 31) the next cycle starts today.
namespace BillingRenewal {
// Midnight of the next cycle's first day: next month's billing day when today's day is at or
// past it, else this month's, clamped to the month's last day. Nothing for a day outside 1 to
// 31 or an instant the calendar cannot hold.
std::optional<double> nextCycleStart(int billingDay, double nowUnixSeconds,
                                     std::string_view timeZoneId);
// That date as "MMM d" in English, lower-cased ("mar 15"), whatever the user's locale.
std::optional<std::string> renderedLabel(int billingDay, double nowUnixSeconds,
                                         std::string_view timeZoneId);
}  // namespace BillingRenewal

}  // namespace tolvin::shellapp
