#include "daemon/windows/weekly_anchor_learner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>

#include "daemon/time/icu_calendar.h"

namespace tolvin::WeeklyAnchorLearner {
namespace {

constexpr double kDrop = 20.0;
constexpr double kLanding = 5.0;
constexpr int kLeastResetsOnADay = 3;
constexpr double kDay = 86400;
constexpr double kQuarterHour = 900;
constexpr std::array<const char*, 7> kWeekdayNames{"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

// An instant's weekday and the start of its local day.
struct DayOf {
    int weekday;
    double dayStart;
};

class LocalDays {
  public:
    explicit LocalDays(std::string_view timeZoneId) {
        auto zone = icu_calendar::knownZone(timeZoneId);
        if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
        calendar_ = icu_calendar::gregorian(*zone);
    }

    std::optional<DayOf> dayOf(double instant) {
        if (!calendar_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        const UDate at = instant * icu_calendar::kMillis;
        calendar_->setTime(at, status);
        // The calendar clamps an instant outside its range (or NaN) instead of failing.
        if (U_FAILURE(status) || calendar_->getTime(status) != at) return std::nullopt;
        const int32_t weekday = calendar_->get(UCAL_DAY_OF_WEEK, status);
        const int32_t era = calendar_->get(UCAL_ERA, status);
        const int32_t year = calendar_->get(UCAL_YEAR, status);
        const int32_t month = calendar_->get(UCAL_MONTH, status);
        const int32_t day = calendar_->get(UCAL_DATE, status);
        if (U_FAILURE(status)) return std::nullopt;
        calendar_->clear();
        calendar_->set(UCAL_ERA, era);
        calendar_->set(year, month, day, 0, 0, 0);
        const UDate start = calendar_->getTime(status);
        if (U_FAILURE(status)) return std::nullopt;
        return DayOf{weekday, start / icu_calendar::kMillis};
    }

  private:
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

std::optional<Window> windowOf(const ResetEvent& event, LocalDays& days) {
    const auto landing = days.dayOf(event.landingAt);
    const auto prior = days.dayOf(event.priorAt);
    if (!landing || !prior) return std::nullopt;
    // However many days lie between the two samples, the start is counted back one day only.
    const double dayBack = prior->weekday != landing->weekday ? kDay : 0;
    return Window{landing->weekday, event.priorAt - prior->dayStart - dayBack,
                  event.landingAt - landing->dayStart};
}

// The weekday with the most windows, when it has enough and no other weekday ties it.
std::optional<int> mostFrequentWeekday(const std::vector<Window>& windows) {
    std::map<int, int> counts;
    for (const Window& w : windows) ++counts[w.weekday];
    int best = 0;
    int bestCount = 0;
    bool tie = false;
    for (const auto& [weekday, count] : counts) {
        if (count > bestCount) {
            best = weekday;
            bestCount = count;
            tie = false;
        } else if (count == bestCount) {
            tie = true;
        }
    }
    if (bestCount < kLeastResetsOnADay || tie) return std::nullopt;
    return best;
}

std::string clockText(double midpointSeconds) {
    const double quarter = std::round(midpointSeconds / kQuarterHour) * kQuarterHour;
    double ofDay = std::fmod(quarter, kDay);
    if (ofDay < 0) ofDay += kDay;
    const auto minutes = static_cast<std::int64_t>(std::round(ofDay / 60));
    const int h24 = static_cast<int>((minutes / 60) % 24);
    const int minute = static_cast<int>(minutes % 60);
    const int h12 = h24 % 12 == 0 ? 12 : h24 % 12;
    const char* suffix = h24 >= 12 ? "pm" : "am";
    char text[16];
    if (minute == 0) {
        std::snprintf(text, sizeof text, "%d%s", h12, suffix);
    } else {
        std::snprintf(text, sizeof text, "%d:%02d%s", h12, minute, suffix);
    }
    return text;
}

}  // namespace

std::vector<ResetEvent> detectEvents(std::vector<Sample> samples) {
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Sample& a, const Sample& b) { return a.t < b.t; });
    std::vector<ResetEvent> events;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const Sample& prior = samples[i - 1];
        const Sample& landing = samples[i];
        if (prior.sd - landing.sd > kDrop && landing.sd <= kLanding)
            events.push_back({prior.t, landing.t});
    }
    return events;
}

std::optional<Anchor> learn(const std::vector<ResetEvent>& events, std::string_view timeZoneId) {
    if (events.empty()) return std::nullopt;
    LocalDays days(timeZoneId);
    std::vector<Window> windows;
    for (const ResetEvent& event : events) {
        const auto window = windowOf(event, days);
        if (!window) return std::nullopt;
        windows.push_back(*window);
    }
    const auto weekday = mostFrequentWeekday(windows);
    if (!weekday) return std::nullopt;
    double latestStart = -INFINITY;
    double earliestEnd = INFINITY;
    for (const Window& w : windows) {
        if (w.weekday != *weekday) continue;
        latestStart = std::max(latestStart, w.start);
        earliestEnd = std::min(earliestEnd, w.end);
    }
    if (earliestEnd < latestStart) return std::nullopt;
    return Anchor{*weekday, latestStart, earliestEnd, (earliestEnd + latestStart) / 2,
                  (earliestEnd - latestStart) / 2};
}

std::optional<std::string> faceString(const Anchor& anchor) {
    // Written so that a NaN uncertainty fails the test too.
    if (!(anchor.uncertaintySeconds <= maxUncertaintySecondsForRender)) return std::nullopt;
    if (anchor.weekday < 1 || anchor.weekday > 7) return std::nullopt;
    if (!std::isfinite(anchor.midpointSeconds)) return std::nullopt;
    return std::string("resets ") + kWeekdayNames[anchor.weekday - 1] + " ~" +
           clockText(anchor.midpointSeconds);
}

}  // namespace tolvin::WeeklyAnchorLearner
