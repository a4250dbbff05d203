#pragma once

// Which assistant lines of a Claude Code transcript the service gave, and which of them is its
// refusal of a request at the plan's limit. Claude Code writes a failed request's error in the
// assistant's name itself ("isApiErrorMessage", model "<synthetic>"): such a line is no answer,
// except the refusal at the limit, which the service answered with the limit it met. The status
// line dates its readings by these answers; the engine and the window scan take the refusals as
// the plan's limit events and let a later answer end them.

#include <optional>
#include <string_view>

#include "base/json/json_strict.h"

namespace tolvin::ServiceAnswer {

// The plan windows a refusal can name ("rateLimitType").
enum class LimitWindow {
    fiveHour,   // "five_hour": the session
    sevenDay,   // "seven_day": the week over all models
    modelWeek,  // "seven_day_opus", "seven_day_sonnet": one model's week
    other,      // a type this version does not know
};

struct Limit {
    LimitWindow window = LimitWindow::other;
    std::string_view model;  // of a model's week: the model family ("opus", "sonnet")
};

Limit limitOf(std::string_view rateLimitType);

// The refusal's "quotaLimits", as the service's headers told them. Texts point into the
// parser's document.
struct Refusal {
    std::string_view status;  // "rejected" when the request was refused at the limit
    double resetsAt = 0;      // Unix seconds
    std::string_view rateLimitType;

    bool rejected() const { return status == "rejected"; }
    Limit limit() const { return limitOf(rateLimitType); }
};

// The service's refusal of a request at the plan's limit: "error" "rate_limit", a non-empty
// "requestId", "apiErrorStatus" 429 or none, and "quotaLimits" with a "status", a numeric
// "resetsAt" and a "rateLimitType". Whether or not Claude Code flagged the line as its own
// error. A 429 without the limit's figures, a server's or a login's error, and a request that
// never reached the service (no request id) are none. Any value of another type makes the line
// none; it never fails the line.
std::optional<Refusal> refusalAtTheLimit(json::object line);

// Whether an assistant line is one the service gave: not Claude Code's own error line, unless it
// is the refusal at the limit.
bool fromTheService(json::object assistantLine);

}  // namespace tolvin::ServiceAnswer
