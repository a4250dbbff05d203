#pragma once

// Where "today" begins: the start of the local calendar day (Gregorian, in a given IANA time
// zone) that contains an instant. Instants are seconds since the Unix epoch.

#include <string>
#include <string_view>

namespace tolvin::LocalDay {

// The instant at which the local day containing `unixSeconds` began in the zone. On a day
// whose midnight does not exist (a daylight-saving change at midnight) the day starts at the
// first instant that exists on that date. An identifier the system does not know reads as UTC.
double localMidnightInstant(double unixSeconds, std::string_view timeZoneId);

// The process's own time zone (from TZ, else the system's setting), worked out again whenever
// TZ or the system's setting has changed since the last call.
std::string processTimeZoneId();

}  // namespace tolvin::LocalDay
