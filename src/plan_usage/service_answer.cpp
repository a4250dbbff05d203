#include "plan_usage/service_answer.h"

#include <cstdint>

namespace tolvin::ServiceAnswer {
namespace {

// The limit a refusal met, as the service's headers told it.
std::optional<Refusal> limitNamed(json::object quota) {
    std::optional<std::string_view> status;
    std::optional<double> resetsAt;
    std::optional<std::string_view> limitType;
    if (!json::readString(quota, "status", status) || !status ||
        !json::readDouble(quota, "resetsAt", resetsAt) || !resetsAt ||
        !json::readString(quota, "rateLimitType", limitType) || !limitType) {
        return std::nullopt;
    }
    return Refusal{*status, *resetsAt, *limitType};
}

}  // namespace

Limit limitOf(std::string_view rateLimitType) {
    if (rateLimitType == "five_hour") return {LimitWindow::fiveHour, {}};
    if (rateLimitType == "seven_day") return {LimitWindow::sevenDay, {}};
    if (rateLimitType == "seven_day_opus") return {LimitWindow::modelWeek, "opus"};
    if (rateLimitType == "seven_day_sonnet") return {LimitWindow::modelWeek, "sonnet"};
    return {};
}

std::optional<Refusal> refusalAtTheLimit(json::object line) {
    std::optional<std::string_view> error;
    std::optional<std::string_view> requestId;
    std::optional<std::int64_t> status;
    std::optional<json::object> quota;
    if (!json::readString(line, "error", error) || error != "rate_limit" ||
        !json::readString(line, "requestId", requestId) || !requestId || requestId->empty() ||
        !json::readInt(line, "apiErrorStatus", status) || (status && *status != 429) ||
        !json::readObject(line, "quotaLimits", quota) || !quota) {
        return std::nullopt;
    }
    return limitNamed(*quota);
}

bool fromTheService(json::object assistantLine) {
    std::optional<bool> apiError;
    std::optional<json::object> message;
    if (!json::readBool(assistantLine, "isApiErrorMessage", apiError) ||
        !json::readObject(assistantLine, "message", message)) {
        return false;
    }
    if (refusalAtTheLimit(assistantLine)) return true;
    if (apiError == true) return false;
    std::optional<std::string_view> model;
    return !message || (json::readString(*message, "model", model) && model != "<synthetic>");
}

}  // namespace tolvin::ServiceAnswer
