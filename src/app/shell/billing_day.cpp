/*
 * Works out the day of the month a subscription renews on and the date of the next renewal. An
 * override or the subscription's start gives the day; `nextCycleStart` turns it into a midnight in
 * the user's zone, and `renderedLabel` into short text. All calendar work goes through ICU, which
 * counts in milliseconds, so instants are scaled on the way in and out.
 */
#include "app/shell/billing_day.h"

#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "base/time/iso8601.h"
#include "base/text/text.h"
#include "daemon/time/icu_calendar.h"

namespace tolvin::shellapp {
namespace {

std::unique_ptr<icu::TimeZone> zoneOrUtc(std::string_view timeZoneId) {
    auto zone = icu_calendar::knownZone(timeZoneId);
    // `getGMT` returns a zone ICU owns, so a clone is needed for the unique_ptr to delete.
    if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
    return zone;
}

// A calendar in the zone standing at `unixSeconds`; nothing when it cannot hold that instant
// (ICU clamps an instant outside its range instead of failing).
std::unique_ptr<icu::GregorianCalendar> calendarAt(double unixSeconds, const icu::TimeZone& zone) {
    auto calendar = icu_calendar::gregorian(zone);
    if (!calendar) return nullptr;
    UErrorCode status = U_ZERO_ERROR;
    const UDate instant = unixSeconds * icu_calendar::kMillis;
    calendar->setTime(instant, status);
    // Reading the instant back exposes clamping: a clamped calendar returns another value than the
    // one set.
    if (U_FAILURE(status) || calendar->getTime(status) != instant || U_FAILURE(status)) {
        return nullptr;
    }
    return calendar;
}

}  // namespace

namespace InferredBillingDay {

std::optional<int> dayOfMonth(const std::optional<std::string>& subscriptionCreatedAt,
                              std::string_view timeZoneId) {
    if (!subscriptionCreatedAt) return std::nullopt;
    const auto instant = iso8601::parse(*subscriptionCreatedAt);
    if (!instant) return std::nullopt;
    // The zone decides the day: 2025-03-01T02:00:00Z is still 28 February in New York, so the
    // result there is 28.
    const auto zone = zoneOrUtc(timeZoneId);
    const auto calendar = calendarAt(*instant, *zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

}  // namespace InferredBillingDay

EffectiveBillingDay EffectiveBillingDay::resolve(
    std::optional<int> override, const std::optional<std::string>& subscriptionCreatedAt,
    std::string_view timeZoneId) {
    // An override wins without the start text being parsed, and is never marked as inferred.
    if (override) return {override, false};
    const auto inferred = InferredBillingDay::dayOfMonth(subscriptionCreatedAt, timeZoneId);
    return {inferred, inferred.has_value()};
}

namespace BillingRenewal {

std::optional<double> nextCycleStart(int billingDay, double nowUnixSeconds,
                                     std::string_view timeZoneId) {
    if (billingDay < 1 || billingDay > 31) return std::nullopt;
    const auto zone = zoneOrUtc(timeZoneId);
    const auto calendar = calendarAt(nowUnixSeconds, *zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t era = calendar->get(UCAL_ERA, status);
    int32_t year = calendar->get(UCAL_YEAR, status);
    int32_t month = calendar->get(UCAL_MONTH, status);  // 0-based
    const int32_t today = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return std::nullopt;
    // The month moves on only when the billing day is today or past. On 15 December with day 10,
    // month 11 becomes 12 and wraps to January of the next year; with day 20 it stays December.
    if (today >= billingDay && ++month == 12) {
        month = 0;
        ++year;
    }
    // Clearing drops the current time of day, milliseconds included, and the era, which is
    // therefore set again. Starting from day 1 keeps the month from spilling over: a 31 left in
    // place would turn February into March.
    calendar->clear();
    calendar->set(UCAL_ERA, era);
    calendar->set(year, month, 1, 0, 0, 0);
    int32_t lastDay = calendar->getActualMaximum(UCAL_DATE, status);
    if (U_FAILURE(status)) {
        // ICU calls return early on a failed status, so it is reset before `getTime` below; 28 is
        // a day every month has.
        status = U_ZERO_ERROR;
        lastDay = 28;
    }
    // Day 31 becomes 30 in April and 28 in February 2025.
    calendar->set(UCAL_DATE, std::min<int32_t>(billingDay, lastDay));
    const UDate start = calendar->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return start / icu_calendar::kMillis;
}

std::optional<std::string> renderedLabel(int billingDay, double nowUnixSeconds,
                                         std::string_view timeZoneId) {
    const auto start = nextCycleStart(billingDay, nowUnixSeconds, timeZoneId);
    if (!start) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    icu::SimpleDateFormat format(icu::UnicodeString("MMM d"), icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto zone = zoneOrUtc(timeZoneId);
    auto calendar = icu_calendar::gregorian(*zone);
    if (!calendar) return std::nullopt;
    format.adoptCalendar(calendar.release());
    // The format needs the zone the midnight was computed in: midnight of 15 March in Tokyo is
    // still 14 March in UTC and would read a day early.
    format.setTimeZone(*zone);
    icu::UnicodeString formatted;
    format.format(*start * icu_calendar::kMillis, formatted);
    std::string text;
    formatted.toUTF8String(text);
    return text::toLowerFull(text);
}

}  // namespace BillingRenewal

}  // namespace tolvin::shellapp
