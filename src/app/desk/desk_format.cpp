#include "app/desk/desk_format.h"

#include <fmt/format.h>
#include <unicode/dtfmtsym.h>
#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>

#include "base/time/iso8601.h"
#include "base/text/text.h"
#include "daemon/time/icu_calendar.h"
#include "daemon/time/local_day.h"

namespace tolvin::desk {
namespace {

std::unique_ptr<icu::TimeZone> zoneFor(std::optional<std::string_view> timeZoneId) {
    const std::string id = timeZoneId ? std::string(*timeZoneId) : LocalDay::processTimeZoneId();
    auto zone = icu_calendar::knownZone(id);
    if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
    return zone;
}

// The instant in the pattern, in English and the zone, lower-cased.
std::optional<std::string> formatInstant(double unixSeconds, const char* pattern,
                                         const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale posix("en_US_POSIX");
    icu::SimpleDateFormat format(icu::UnicodeString(pattern), posix, status);
    if (U_FAILURE(status)) return std::nullopt;
    icu::DateFormatSymbols symbols(posix, status);
    if (U_FAILURE(status)) return std::nullopt;
    const icu::UnicodeString amPm[] = {icu::UnicodeString("am"), icu::UnicodeString("pm")};
    symbols.setAmPmStrings(amPm, 2);
    format.setDateFormatSymbols(symbols);
    auto calendar = icu_calendar::gregorian(zone);
    if (!calendar) return std::nullopt;
    format.adoptCalendar(calendar.release());
    format.setTimeZone(zone);
    icu::UnicodeString formatted;
    format.format(unixSeconds * icu_calendar::kMillis, formatted);
    std::string out;
    formatted.toUTF8String(out);
    return text::toLowerFull(out);
}

std::optional<std::int32_t> julianDay(double unixSeconds, const icu::TimeZone& zone) {
    auto calendar = icu_calendar::gregorian(zone);
    if (!calendar) return std::nullopt;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(unixSeconds * icu_calendar::kMillis, status);
    const std::int32_t day = calendar->get(UCAL_JULIAN_DAY, status);
    if (U_FAILURE(status)) return std::nullopt;
    return day;
}

}  // namespace

std::string dollars(double usd) {
    return fmt::format("${:.2f}", usd);
}

namespace DeskFormat {

std::string tokens(std::int64_t count) {
    if (count < 1000) return fmt::format("{}", count);
    if (count < 1000000) return fmt::format("{}K", std::llround(static_cast<double>(count) / 1e3));
    if (count < 1000000000) return fmt::format("{:.1f}M", static_cast<double>(count) / 1e6);
    return fmt::format("{:.1f}B", static_cast<double>(count) / 1e9);
}

std::optional<std::string> clockTime(std::string_view iso,
                                     std::optional<std::string_view> timeZoneId) {
    const auto instant = iso8601::parse(iso);
    if (!instant) return std::nullopt;
    return formatInstant(*instant, "h:mma", *zoneFor(timeZoneId));
}

std::optional<std::string> dayQualifiedClockTime(std::string_view iso, double now,
                                                 std::optional<std::string_view> timeZoneId) {
    const auto instant = iso8601::parse(iso);
    if (!instant) return std::nullopt;
    const auto zone = zoneFor(timeZoneId);
    const auto clock = formatInstant(*instant, "h:mma", *zone);
    if (!clock) return std::nullopt;
    const auto then = julianDay(*instant, *zone);
    const auto today = julianDay(now, *zone);
    if (!then || !today || *today == *then) return clock;
    if (*today - *then == 1) return "yesterday " + *clock;
    const auto date = formatInstant(*instant, "MMM d", *zone);
    if (!date) return clock;
    return *date + ", " + *clock;
}

}  // namespace DeskFormat

namespace DeskRelativeTime {

std::optional<std::string> format(std::string_view iso, double now) {
    const auto instant = iso8601::parse(iso);
    // The engine dates a chat that has no activity yet in year 1 so that it sorts last: it has
    // no age, and no transcript was written before the Unix epoch.
    if (!instant || *instant < 0) return std::nullopt;
    return format(*instant, now);
}

std::string format(double from, double to) {
    const double d = to - from;
    if (std::isnan(d) || d < 60) return "just now";
    // Compared as doubles first, so a huge gap is never converted out of range.
    if (d < 3600) return fmt::format("{}m ago", static_cast<std::int64_t>(d / 60));
    if (d < 86400) return fmt::format("{}h ago", static_cast<std::int64_t>(d / 3600));
    const double days = std::trunc(d / 86400);
    if (days >= 9.2e18) return fmt::format("{:.0f}d ago", days);
    return fmt::format("{}d ago", static_cast<std::int64_t>(days));
}

}  // namespace DeskRelativeTime

namespace DeskPriceWording {

std::string text(double usd) {
    if (usd < 0.01) return "under 1\u00a2";
    return dollars(usd);
}

std::string tokensText(std::int64_t tokens) {
    if (tokens < 1000) return "under 1K tokens";
    return DeskFormat::tokens(tokens) + " tokens";
}

}  // namespace DeskPriceWording

}  // namespace tolvin::desk
