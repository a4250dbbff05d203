#pragma once

// ICU calendar set-up shared by the day boundary and the reset-phrase reader.

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>
#include <string_view>

namespace tolvin::icu_calendar {

// The zone with this identifier, or nothing when ICU does not know it.
std::unique_ptr<icu::TimeZone> knownZone(std::string_view id);

// A Gregorian calendar in the zone whose skipped wall times (a daylight-saving gap) resolve to
// the first valid instant after the gap. Nothing when ICU cannot build one.
std::unique_ptr<icu::GregorianCalendar> gregorian(const icu::TimeZone& zone);

constexpr double kMillis = 1000.0;

}  // namespace tolvin::icu_calendar
