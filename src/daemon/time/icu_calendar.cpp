#include "daemon/time/icu_calendar.h"

#include <unicode/unistr.h>

namespace tolvin::icu_calendar {

std::unique_ptr<icu::TimeZone> knownZone(std::string_view id) {
    if (id.empty()) return nullptr;
    const auto name =
        icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createTimeZone(name));
    if (!zone || *zone == icu::TimeZone::getUnknown()) return nullptr;
    return zone;
}

std::unique_ptr<icu::GregorianCalendar> gregorian(const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, status);
    if (U_FAILURE(status)) return nullptr;
    calendar->setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // A wall time that occurs twice (clocks going back) means its first occurrence: a day whose
    // midnight repeats starts at the first one, not an hour into the day.
    calendar->setRepeatedWallTimeOption(UCAL_WALLTIME_FIRST);
    return calendar;
}

}  // namespace tolvin::icu_calendar
