#pragma once

// Which of the service's refusals at the plan's limit still stand: the window a refusal names
// is at its limit until the refusal's reset, or until the service answers a later request, which
// it would not have while the limit held. For a model's week only an answer of that model says
// so: the user may have turned to another model meanwhile.

#include <map>
#include <string>
#include <vector>

#include "plan_usage/limits_reached.h"

namespace tolvin::StandingRefusals {

// The latest refusal of each limit, one a limit, in the order of the limits' names.
using Latest = std::vector<LimitsReached::Refusal>;
// The latest answer of the service by model family (empty: a model of no family).
using AnswersByFamily = std::map<std::string, double>;

// Keeps `refusal` as its limit's latest when it is later than the one kept.
void noteRefusal(Latest& refusals, const LimitsReached::Refusal& refusal);
// Keeps `at` as the family's latest answer when it is later than the one kept.
void noteAnswer(AnswersByFamily& answers, const std::string& family, double at);
// Drops the refusals whose reset has come by `now`; answers whether any was dropped.
bool dropReset(Latest& refusals, double now);

// Whether the service answered after a refusal of that limit at `refusedAt`, which ends it.
bool answeredSince(const std::string& rateLimitType, double refusedAt,
                   const AnswersByFamily& answers);

// The refusals that stand at `now`, in the order of their limits' names.
std::vector<LimitsReached::Refusal> at(const Latest& refusals, const AnswersByFamily& answers,
                                       double now);

}  // namespace tolvin::StandingRefusals
