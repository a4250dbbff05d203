#pragma once

// One chat of the desk's list, as the desk sees it: who it is, its light, what it would cost
// to carry on, how far its closeout has come and whether its cache is about to expire.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "feed/feed.h"

namespace tolvin::desk {

enum class DeskRowLight { quiet, watch, act };
std::string_view rawValue(DeskRowLight light);

// A chat's closeout readiness as the desk shows it.
struct DeskPromptDisplay {
    enum class Kind { warming, absent, quiet, ready };
    Kind kind = Kind::absent;
    std::int64_t percent = 0;                     // warming only
    std::optional<std::int64_t> estimateSeconds;  // warming only

    static DeskPromptDisplay warming(std::int64_t percent,
                                     std::optional<std::int64_t> estimateSeconds = {}) {
        return {Kind::warming, percent, estimateSeconds};
    }
    static DeskPromptDisplay absent() { return {Kind::absent, 0, {}}; }
    static DeskPromptDisplay quiet() { return {Kind::quiet, 0, {}}; }
    static DeskPromptDisplay ready() { return {Kind::ready, 0, {}}; }
    // No state: absent; "warming" (percent 0 when the feed gives none); "ready"; any other
    // text: quiet.
    static DeskPromptDisplay fromWire(const std::optional<FeedPromptState>& wire);

    bool isWarming() const { return kind == Kind::warming; }
    bool operator==(const DeskPromptDisplay&) const = default;
};

// Seconds until the chat's prompt cache expires.
struct DeskNudgeDisplay {
    std::int64_t secondsRemaining = 0;
    static std::optional<DeskNudgeDisplay> fromWire(const std::optional<FeedNudgeState>& wire);
    bool operator==(const DeskNudgeDisplay&) const = default;
};

struct DeskRow {
    std::string sessionId;
    std::string project;
    std::optional<std::string> openingWords;  // never set from the feed
    std::optional<std::string> name;
    std::optional<std::string> nameSource;  // set exactly when name is
    DeskRowLight light = DeskRowLight::quiet;
    std::int64_t contextTokens = 0;
    std::string temperature;   // "warm" or "cold"
    std::string lastActivity;  // ISO 8601, as the feed writes it
    double rewarmUSD = 0;
    double freshUSD = 0;
    DeskPromptDisplay promptState;
    std::optional<DeskNudgeDisplay> nudge;

    const std::string& id() const { return sessionId; }
    // The name, else the project.
    const std::string& displayName() const { return name ? *name : project; }
    bool isColdAndCheaperFresh() const;
    bool operator==(const DeskRow&) const = default;
};

enum class DeskSortOption { recency, resumeCost, name };
inline constexpr DeskSortOption kAllSortOptions[] = {
    DeskSortOption::recency, DeskSortOption::resumeCost, DeskSortOption::name};
// "recency", "resume_cost", "name".
std::string_view rawValue(DeskSortOption option);
// "recent", "cost", "name".
std::string_view label(DeskSortOption option);
std::optional<DeskSortOption> sortOptionFromRawValue(std::string_view text);

enum class DeskListDotState { hollow, warming, ready };
DeskListDotState listDotState(const DeskPromptDisplay& promptState);

}  // namespace tolvin::desk
