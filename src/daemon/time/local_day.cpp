#include "daemon/time/local_day.h"

#include <unicode/unistr.h>

#include <cmath>

#include "daemon/time/host_time_zone_cache.h"
#include "daemon/time/icu_calendar.h"

namespace tolvin::LocalDay {

namespace {

// No local date ends sooner than this after it began: a day is at least 24 hours less the
// clocks put forward within it, which is never near four hours.
constexpr double kShortestDaySeconds = 20 * 3600.0;

// The last day worked out on this thread. The engine asks once or twice a second, and building
// the zone and calendar each time was most of what it cost.
struct LastDay {
    std::string zone;
    double start = 0;
    bool known = false;
};
thread_local LastDay lastDay;

double computeLocalMidnightInstant(double unixSeconds, std::string_view timeZoneId);

}  // namespace

double localMidnightInstant(double unixSeconds, std::string_view timeZoneId) {
    LastDay& last = lastDay;
    if (last.known && unixSeconds >= last.start && unixSeconds < last.start + kShortestDaySeconds &&
        last.zone == timeZoneId) {
        return last.start;
    }
    const double start = computeLocalMidnightInstant(unixSeconds, timeZoneId);
    // Only a day that has begun by the instant asked (not the later of a repeated midnight).
    if (std::isfinite(start) && start <= unixSeconds) {
        last.zone.assign(timeZoneId);
        last.start = start;
        last.known = true;
    }
    return start;
}

namespace {

double computeLocalMidnightInstant(double unixSeconds, std::string_view timeZoneId) {
    auto zone = icu_calendar::knownZone(timeZoneId);
    if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
    auto calendar = icu_calendar::gregorian(*zone);
    const double fallback = std::floor(unixSeconds / 86400.0) * 86400.0;
    if (!calendar) return fallback;
    UErrorCode status = U_ZERO_ERROR;
    calendar->setTime(unixSeconds * icu_calendar::kMillis, status);
    const int32_t era = calendar->get(UCAL_ERA, status);
    const int32_t year = calendar->get(UCAL_YEAR, status);
    const int32_t month = calendar->get(UCAL_MONTH, status);
    const int32_t day = calendar->get(UCAL_DATE, status);
    if (U_FAILURE(status)) return fallback;
    calendar->clear();
    calendar->set(UCAL_ERA, era);
    calendar->set(year, month, day, 0, 0, 0);
    const UDate start = calendar->getTime(status);
    if (U_FAILURE(status)) return fallback;
    return start / icu_calendar::kMillis;
}

}  // namespace

namespace {

std::string detectHostTimeZoneId() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    if (zone) zone->getID(id);
    std::string out;
    id.toUTF8String(out);
    return out.empty() ? "UTC" : out;
}

}  // namespace

std::string processTimeZoneId() {
    // Never destroyed: background threads may still ask for the zone while the process exits.
    static auto* const cache = new HostTimeZoneCache("/etc/localtime", detectHostTimeZoneId);
    return cache->zoneId();
}

}  // namespace tolvin::LocalDay
