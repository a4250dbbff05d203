#pragma once

// Wall times in a chosen zone for tests that need local calendars. The instants come from the
// C library rather than ICU, so expectations do not share the code under test.

#include <ctime>

#include "support/scoped_env.h"

namespace tolvin::testing {

struct WallTime {
    int year, month, day, hour = 0, minute = 0, second = 0;
};

// The instant of a wall time in the process's zone (TZ); a repeated wall time is its first
// occurrence only as far as mktime decides, so tests avoid those.
inline double localInstant(const WallTime& w) {
    std::tm tm{};
    tm.tm_year = w.year - 1900;
    tm.tm_mon = w.month - 1;
    tm.tm_mday = w.day;
    tm.tm_hour = w.hour;
    tm.tm_min = w.minute;
    tm.tm_sec = w.second;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Sets TZ for the life of the object and tells the C library.
class ScopedLocalZone {
  public:
    explicit ScopedLocalZone(const char* zone) : tz_("TZ", zone) { ::tzset(); }
    ~ScopedLocalZone() { ::tzset(); }
    ScopedLocalZone(const ScopedLocalZone&) = delete;
    ScopedLocalZone& operator=(const ScopedLocalZone&) = delete;

  private:
    ScopedEnv tz_;
};

}  // namespace tolvin::testing
