#include "daemon/windows/billing_month.h"

#include <unicode/gregocal.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "base/files/outside_document.h"
#include "base/json/json_doc.h"
#include "base/places/app_paths.h"
#include "daemon/time/icu_calendar.h"

namespace tolvin {

namespace TolvinConfig {

std::string defaultPath() {
    return (std::filesystem::path(AppPaths::applicationFolder()) / kFileName).string();
}

std::optional<int> billingDay(const std::string& path, const FileSystem& fs) {
    const auto text = readOutsideDocument(fs, path);
    if (!text) return std::nullopt;
    json::Json document;
    try {
        document = json::parse(*text);
    } catch (const json::DecodeError&) {
        return std::nullopt;
    }
    if (!document.is_object()) return std::nullopt;
    const auto found = document.find("billing_day");
    if (found == document.end() || !found->is_number_integer()) return std::nullopt;
    if (found->is_number_unsigned()) {
        const auto day = found->get<std::uint64_t>();
        if (day < 1 || day > 31) return std::nullopt;
        return static_cast<int>(day);
    }
    const auto day = found->get<std::int64_t>();
    if (day < 1 || day > 31) return std::nullopt;
    return static_cast<int>(day);
}

}  // namespace TolvinConfig

namespace {

bool validDay(int billingDay) {
    return billingDay >= 1 && billingDay <= 31;
}

std::unique_ptr<icu::GregorianCalendar> calendarIn(std::string_view timeZoneId) {
    auto zone = icu_calendar::knownZone(timeZoneId);
    if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
    return icu_calendar::gregorian(*zone);
}

// Points the calendar at midnight of the first day of the month it currently shows.
bool moveToMonthStart(icu::GregorianCalendar& calendar) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t era = calendar.get(UCAL_ERA, status);
    const int32_t year = calendar.get(UCAL_YEAR, status);
    const int32_t month = calendar.get(UCAL_MONTH, status);
    if (U_FAILURE(status)) return false;
    calendar.clear();
    calendar.set(UCAL_ERA, era);
    calendar.set(year, month, 1, 0, 0, 0);
    calendar.getTime(status);
    return U_SUCCESS(status);
}

// Midnight of the billing day in the month the calendar shows (clamped to the month's last
// day). The calendar must stand at that month's first midnight.
std::optional<double> billingMidnightOfMonth(icu::GregorianCalendar& calendar, int billingDay) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t lastDay = calendar.getActualMaximum(UCAL_DATE, status);
    const int32_t era = calendar.get(UCAL_ERA, status);
    const int32_t year = calendar.get(UCAL_YEAR, status);
    const int32_t month = calendar.get(UCAL_MONTH, status);
    if (U_FAILURE(status)) return std::nullopt;
    calendar.clear();
    calendar.set(UCAL_ERA, era);
    calendar.set(year, month, std::min<int32_t>(billingDay, lastDay), 0, 0, 0);
    const UDate midnight = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return midnight / icu_calendar::kMillis;
}

// The billing midnight of the month `monthsAhead` after the month that starts at `monthStart`.
std::optional<double> billingMidnightAfter(icu::GregorianCalendar& calendar, UDate monthStart,
                                           int32_t monthsAhead, int billingDay) {
    UErrorCode status = U_ZERO_ERROR;
    calendar.setTime(monthStart, status);
    calendar.add(UCAL_MONTH, monthsAhead, status);
    if (U_FAILURE(status) || !moveToMonthStart(calendar)) return std::nullopt;
    return billingMidnightOfMonth(calendar, billingDay);
}

// The anchor together with the calendar month it falls in, so the renewal can step from it.
struct AnchorMonth {
    double anchor;
    UDate monthStart;
};

std::optional<AnchorMonth> findAnchor(icu::GregorianCalendar& calendar, int billingDay,
                                      double unixSeconds) {
    UErrorCode status = U_ZERO_ERROR;
    const UDate now = unixSeconds * icu_calendar::kMillis;
    calendar.setTime(now, status);
    // The calendar clamps an instant outside its range (or NaN) instead of failing; months
    // found from the clamped instant would put the anchor after now or the renewal before it.
    if (U_FAILURE(status) || calendar.getTime(status) != now) return std::nullopt;
    if (!moveToMonthStart(calendar)) return std::nullopt;
    const UDate monthStart = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    const auto candidate = billingMidnightOfMonth(calendar, billingDay);
    if (!candidate) return std::nullopt;
    if (*candidate <= unixSeconds) return AnchorMonth{*candidate, monthStart};
    const auto earlier = billingMidnightAfter(calendar, monthStart, -1, billingDay);
    if (!earlier) return std::nullopt;
    calendar.setTime(*earlier * icu_calendar::kMillis, status);
    if (U_FAILURE(status) || !moveToMonthStart(calendar)) return std::nullopt;
    const UDate earlierStart = calendar.getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return AnchorMonth{*earlier, earlierStart};
}

}  // namespace

namespace MonthAnchor {

std::optional<double> anchor(int billingDay, double unixSeconds, std::string_view timeZoneId) {
    if (!validDay(billingDay)) return std::nullopt;
    auto calendar = calendarIn(timeZoneId);
    if (!calendar) return std::nullopt;
    const auto found = findAnchor(*calendar, billingDay, unixSeconds);
    if (!found) return std::nullopt;
    return found->anchor;
}

}  // namespace MonthAnchor

namespace BillingRenewal {

std::optional<double> nextCycleStart(int billingDay, double unixSeconds,
                                     std::string_view timeZoneId) {
    if (!validDay(billingDay)) return std::nullopt;
    auto calendar = calendarIn(timeZoneId);
    if (!calendar) return std::nullopt;
    // The month after the current billing month's anchor: its billing midnight is the first
    // one after the anchor, and the anchor is the last one at or before now.
    const auto current = findAnchor(*calendar, billingDay, unixSeconds);
    if (!current) return std::nullopt;
    return billingMidnightAfter(*calendar, current->monthStart, 1, billingDay);
}

}  // namespace BillingRenewal

}  // namespace tolvin
