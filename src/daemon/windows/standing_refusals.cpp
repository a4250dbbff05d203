#include "daemon/windows/standing_refusals.h"

#include <algorithm>

#include "plan_usage/service_answer.h"

namespace tolvin::StandingRefusals {

bool answeredSince(const std::string& rateLimitType, double refusedAt,
                   const AnswersByFamily& answers) {
    const ServiceAnswer::Limit limit = ServiceAnswer::limitOf(rateLimitType);
    for (const auto& [family, answeredAt] : answers) {
        if (answeredAt <= refusedAt) continue;
        if (limit.window != ServiceAnswer::LimitWindow::modelWeek || family == limit.model) {
            return true;
        }
    }
    return false;
}

void noteRefusal(Latest& refusals, const LimitsReached::Refusal& refusal) {
    const auto kept = std::lower_bound(refusals.begin(), refusals.end(), refusal.limit,
                                       [](const LimitsReached::Refusal& each,
                                          const std::string& limit) { return each.limit < limit; });
    if (kept == refusals.end() || kept->limit != refusal.limit) {
        refusals.insert(kept, refusal);
    } else if (kept->refusedAt < refusal.refusedAt) {
        *kept = refusal;
    }
}

void noteAnswer(AnswersByFamily& answers, const std::string& family, double at) {
    const auto [kept, isNew] = answers.try_emplace(family, at);
    if (!isNew && kept->second < at) kept->second = at;
}

bool dropReset(Latest& refusals, double now) {
    return std::erase_if(refusals, [now](const LimitsReached::Refusal& refusal) {
               return !(refusal.resetsAt > now);
           }) > 0;
}

std::vector<LimitsReached::Refusal> at(const Latest& refusals, const AnswersByFamily& answers,
                                       double now) {
    std::vector<LimitsReached::Refusal> standing;
    for (const LimitsReached::Refusal& refusal : refusals) {
        if (refusal.resetsAt > now && !answeredSince(refusal.limit, refusal.refusedAt, answers)) {
            standing.push_back(refusal);
        }
    }
    return standing;
}

}  // namespace tolvin::StandingRefusals
