#pragma once

// The arithmetic of the saved-money ledger: each cloud finish the desk chose over resuming a
// chat saves its counterfactual resume cost minus what the finish cost, an escalation run
// right after it included; the savings are summed for the current calendar month and for all
// time. Savings are signed: a finish that cost more than resuming lowers both sums.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "closeout/grading/cost_record.h"
#include "closeout/store/cloud_dispatch_record.h"

namespace tolvin::SavedLedgerMath {

struct Event {
    double timestamp = 0;  // the finish's dispatch, seconds since 1 January 2001
    double counterfactualResumeUsd = 0;
    double actualFinishUsd = 0;
    double savedUsd = 0;  // counterfactualResumeUsd − actualFinishUsd
    bool operator==(const Event&) const = default;
};

struct Aggregate {
    double monthSavedUsd = 0;
    std::int64_t monthEventCount = 0;
    double lifetimeSavedUsd = 0;
    bool operator==(const Aggregate&) const = default;
};

// The cloud models' ids in the order a failed finish escalates through them.
inline constexpr std::array<std::string_view, 4> escalationOrderModelIds = {
    "claude-haiku-4-5", "claude-sonnet-5", "claude-opus-5", "claude-fable-5"};

// Whether `to` is the model directly after `from` in the escalation order.
bool isEscalationContinuation(std::string_view from, std::string_view to);

// One store's savings, in dispatch order. A finish is a dispatch that carries a counterfactual
// resume cost and did not fail; the dispatch right after it, when it carries none and asked
// for the next larger model, is its escalation and is folded into it. A run without a priced
// cost record counts as free.
std::vector<Event> events(const std::vector<CloudDispatchRecord>& dispatchRecords,
                          const std::vector<CostRecord>& costRecords);

// The month's and the lifetime sums, summed in event order; nothing when no event falls in
// the calendar month (in `timeZoneId`, UTC when unknown) of `nowUnixSeconds`.
std::optional<Aggregate> aggregate(const std::vector<Event>& events, double nowUnixSeconds,
                                   std::string_view timeZoneId);

}  // namespace tolvin::SavedLedgerMath
