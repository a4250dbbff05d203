#pragma once

// The weekly reset learned from the desktop application's week-percent history: a steep drop
// to almost nothing marks a reset, resets landing on the same weekday at overlapping times
// give a span, and a narrow span becomes a short face text such as "resets thu ~9pm".
// Instants are seconds since the Unix epoch; days and weekdays are counted in an IANA zone
// (an identifier the system does not know reads as UTC).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin::WeeklyAnchorLearner {

// One history sample: when, and the week's used percent then.
struct Sample {
    double t = 0;
    double sd = 0;
};

struct ResetEvent {
    double priorAt = 0;    // the last sample before the drop
    double landingAt = 0;  // the first sample after it

    bool operator==(const ResetEvent&) const = default;
};

// One reset as a span of its landing day, in seconds from that day's midnight.
struct Window {
    int weekday = 0;   // Gregorian weekday of the landing: 1 = Sunday .. 7 = Saturday
    double start = 0;  // negative when the prior sample fell on an earlier day
    double end = 0;

    bool operator==(const Window&) const = default;
};

struct Anchor {
    int weekday = 0;  // 1 = Sunday .. 7 = Saturday
    double windowStartSeconds = 0;
    double windowEndSeconds = 0;
    double midpointSeconds = 0;
    double uncertaintySeconds = 0;

    bool operator==(const Anchor&) const = default;
};

// The widest half-span still shown: 45 minutes.
inline constexpr double maxUncertaintySecondsForRender = 2700;

// Resets in time order: consecutive samples (sorted by instant, equal instants in their given
// order) whose percent falls by more than 20 points to at most 5.
std::vector<ResetEvent> detectEvents(std::vector<Sample> samples);

// The common span of the resets on the most frequent landing weekday; nothing with fewer than
// three resets there, a tie between weekdays, or spans that do not overlap.
std::optional<Anchor> learn(const std::vector<ResetEvent>& events, std::string_view timeZoneId);

// "resets <day> ~<time>", the time the span's midpoint rounded to the quarter hour ("9pm",
// "9:15pm", "12am"); nothing when the span is too wide to be worth showing.
std::optional<std::string> faceString(const Anchor& anchor);

}  // namespace tolvin::WeeklyAnchorLearner
