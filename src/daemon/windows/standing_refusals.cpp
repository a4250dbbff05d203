#include "daemon/windows/standing_refusals.h"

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

void noteRefusal(ByLimit& refusals, const std::string& rateLimitType, const Refusal& refusal) {
    const auto [kept, isNew] = refusals.try_emplace(rateLimitType, refusal);
    if (!isNew && kept->second.refusedAt < refusal.refusedAt) kept->second = refusal;
}

void noteAnswer(AnswersByFamily& answers, const std::string& family, double at) {
    const auto [kept, isNew] = answers.try_emplace(family, at);
    if (!isNew && kept->second < at) kept->second = at;
}

bool dropReset(ByLimit& refusals, double now) {
    return std::erase_if(refusals,
                         [now](const auto& entry) { return !(entry.second.resetsAt > now); }) > 0;
}

std::vector<LimitsReached::Refusal> at(const ByLimit& refusals, const AnswersByFamily& answers,
                                       double now) {
    std::vector<LimitsReached::Refusal> standing;
    for (const auto& [rateLimitType, refusal] : refusals) {
        if (!(refusal.resetsAt > now) || answeredSince(rateLimitType, refusal.refusedAt, answers)) {
            continue;
        }
        standing.push_back({rateLimitType, refusal.refusedAt, refusal.resetsAt});
    }
    return standing;
}

}  // namespace tolvin::StandingRefusals
