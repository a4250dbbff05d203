#pragma once

// Feed sessions and desk rows for the desk's tests, with every field a rule reads settable.

#include <cstdint>
#include <optional>
#include <string>

#include "app/desk/desk_row.h"
#include "feed/feed.h"

namespace tolvin::desk::testing {

inline FeedSession session(std::string id, std::int64_t tokens = 1000,
                           std::string temperature = "warm", double rewarm = 0.10,
                           double fresh = 0.05) {
    FeedSession s;
    s.sessionId = std::move(id);
    s.project = "proj-" + s.sessionId;
    s.contextTokens = tokens;
    s.temperature = std::move(temperature);
    s.rewarmUsd = rewarm;
    s.freshUsd = fresh;
    s.lastActivity = "2026-03-04T09:00:00.000Z";
    return s;
}

inline FeedPromptState wirePrompt(std::string state, std::optional<std::int64_t> percent = {},
                                  std::optional<std::int64_t> estimate = {}) {
    return FeedPromptState{std::move(state), percent, estimate};
}

inline DeskRow row(std::string id, std::int64_t tokens = 1000,
                   DeskRowLight light = DeskRowLight::quiet) {
    DeskRow r;
    r.sessionId = std::move(id);
    r.project = "proj-" + r.sessionId;
    r.contextTokens = tokens;
    r.light = light;
    r.temperature = "warm";
    r.lastActivity = "2026-03-04T09:00:00.000Z";
    return r;
}

}  // namespace tolvin::desk::testing
