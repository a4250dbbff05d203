#pragma once

// What the status line shows from the feed, read without decoding every chat: when the feed was
// made, today's avoidable dollars and the service's refusals at the plan's limit that stand.
// Claude Code runs the status line after every reply, and a feed of a few hundred chats takes
// several times longer to decode whole than the rest of that run; everything else decodes the
// whole document (FeedJson::decode).

#include <optional>
#include <string>
#include <vector>

#include "plan_usage/limits_reached.h"

namespace tolvin::FeedGlance {

struct Glance {
    std::string generatedAt;
    double avoidableUsd = 0;
    // The standing refusals ("quota"."refusals"); one that does not read is left out.
    std::vector<LimitsReached::Refusal> refusals = {};

    bool operator==(const Glance&) const = default;
};

// Nothing when the text is not JSON, nests too deep, is not an object, or "generated_at" or
// "today"."avoidable_usd" is missing or of another type.
std::optional<Glance> read(const std::string& text);

}  // namespace tolvin::FeedGlance
