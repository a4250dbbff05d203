#include "daemon/money/saved_ledger_math.h"

#include <unicode/gregocal.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "base/time/iso8601.h"
#include "daemon/time/icu_calendar.h"

namespace tolvin::SavedLedgerMath {
namespace {

// What the run cost: the usd of the first cost record of the run's own session, else 0.
double costOf(const CloudDispatchRecord& dispatch, const std::vector<CostRecord>& costRecords) {
    if (!dispatch.sessionId) return 0;
    const auto match = std::find_if(costRecords.begin(), costRecords.end(), [&](const auto& c) {
        return c.session_id && *c.session_id == *dispatch.sessionId;
    });
    if (match == costRecords.end()) return 0;
    return match->usd.value_or(0);
}

using MonthKey = std::tuple<int32_t, int32_t, int32_t>;  // era, year, month

class MonthReader {
  public:
    explicit MonthReader(std::string_view timeZoneId) {
        auto zone = icu_calendar::knownZone(timeZoneId);
        if (!zone) zone.reset(icu::TimeZone::getGMT()->clone());
        calendar_ = icu_calendar::gregorian(*zone);
    }
    std::optional<MonthKey> monthOf(double unixSeconds) {
        if (!calendar_) return std::nullopt;
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(unixSeconds * icu_calendar::kMillis, status);
        const MonthKey key{calendar_->get(UCAL_ERA, status), calendar_->get(UCAL_YEAR, status),
                           calendar_->get(UCAL_MONTH, status)};
        if (U_FAILURE(status)) return std::nullopt;
        return key;
    }

  private:
    std::unique_ptr<icu::GregorianCalendar> calendar_;
};

}  // namespace

bool isEscalationContinuation(std::string_view from, std::string_view to) {
    const auto found =
        std::find(escalationOrderModelIds.begin(), escalationOrderModelIds.end(), from);
    if (found == escalationOrderModelIds.end() || found + 1 == escalationOrderModelIds.end()) {
        return false;
    }
    return *(found + 1) == to;
}

std::vector<Event> events(const std::vector<CloudDispatchRecord>& dispatchRecords,
                          const std::vector<CostRecord>& costRecords) {
    std::vector<Event> result;
    std::size_t i = 0;
    while (i < dispatchRecords.size()) {
        const CloudDispatchRecord& finish = dispatchRecords[i];
        if (!finish.counterfactualResumeUsd || finish.dispatchFailed) {
            ++i;
            continue;
        }
        double actual = costOf(finish, costRecords);
        std::size_t next = i + 1;
        // At most one escalation folds in; its own failure flag does not matter, since what
        // it cost was spent on this finish either way.
        if (next < dispatchRecords.size()) {
            const CloudDispatchRecord& after = dispatchRecords[next];
            if (!after.counterfactualResumeUsd &&
                isEscalationContinuation(finish.requestedModel, after.requestedModel)) {
                actual += costOf(after, costRecords);
                ++next;
            }
        }
        const double counterfactual = *finish.counterfactualResumeUsd;
        result.push_back(Event{finish.timestamp, counterfactual, actual, counterfactual - actual});
        i = next;
    }
    return result;
}

std::optional<Aggregate> aggregate(const std::vector<Event>& events, double nowUnixSeconds,
                                   std::string_view timeZoneId) {
    // No saving yet, as on most machines: no month to work out (a calendar each second).
    if (events.empty()) return std::nullopt;
    MonthReader months(timeZoneId);
    const auto thisMonth = months.monthOf(nowUnixSeconds);
    if (!thisMonth) return std::nullopt;
    Aggregate sums;
    for (const Event& event : events) {
        sums.lifetimeSavedUsd += event.savedUsd;
        if (months.monthOf(iso8601::fromReferenceSeconds(event.timestamp)) == thisMonth) {
            sums.monthSavedUsd += event.savedUsd;
            ++sums.monthEventCount;
        }
    }
    if (sums.monthEventCount == 0) return std::nullopt;
    return sums;
}

}  // namespace tolvin::SavedLedgerMath
