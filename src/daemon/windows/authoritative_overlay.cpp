#include "daemon/windows/authoritative_overlay.h"

#include "daemon/time/iso8601_text.h"

namespace tolvin::AuthoritativeOverlay {

FeedWindow overlay(const FeedWindow& window, const AuthoritativeReading& reading, double now) {
    FeedWindow out = window;
    out.authoritativePct =
        FeedAuthoritativePct{reading.value, ISO8601::fractional(reading.sampledAt)};
    const double age = now - reading.sampledAt;
    if (reading.value >= nearLimitPercent && age < freshnessThreshold) {
        out.nearLimit = true;
    } else {
        out.nearLimit.reset();
    }
    return out;
}

FeedWindows apply(const FeedWindows& windows, double now,
                  const std::optional<AuthoritativeReading>& session,
                  const std::optional<AuthoritativeReading>& week,
                  const std::optional<AuthoritativeReading>& /*weekTopModel*/) {
    FeedWindows out = windows;
    if (session) out.session = overlay(windows.session, *session, now);
    if (week) out.week = overlay(windows.week, *week, now);
    return out;
}

}  // namespace tolvin::AuthoritativeOverlay
