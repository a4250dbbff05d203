#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "meter/parts/transcript_part.h"

namespace tolvin {

// What the parts kept as last read add to a pass's figures: the turns they hold that no part the
// pass read holds, nor an earlier kept part. Money is unrounded.
struct KeptContribution {
    double spentUsd = 0;
    std::int64_t turns = 0;
    std::int64_t sessions = 0;                 // chats the pass read no transcript of
    std::map<std::string, double> spentByDay;  // by the UTC day of each turn's instant
    std::array<double, 4> wasteUsd{};          // overweight, duplicate reads, oversized dumps,
                                               // cache expiry
    std::array<double, 3> macFirstUsd{};       // media reads, repeat pipelines, downshift
    // The estimates before any cap, in the order of the receipt's uncapped diagnostics: from the
    // parts' own uncapped shares, else (parts of an earlier version, and today's amounts) their
    // capped amounts, which the uncapped ones are never below.
    std::array<double, 7> uncappedUsd{};
    // Of those turns, the ones whose parts know their breakdown (parts written by an earlier
    // version do not): by the model each names, by the project of its chat, and their tokens.
    struct ModelRow {
        std::int64_t turns = 0;
        double usd = 0;
        bool operator==(const ModelRow&) const = default;
    };
    struct ProjectRow {
        std::int64_t sessions = 0;  // its chats the pass read no transcript of
        double usd = 0;
        bool operator==(const ProjectRow&) const = default;
    };
    std::map<std::string, ModelRow> byModel;
    std::map<std::string, ProjectRow> byProject;
    PartTokens tokens{};
    // The instants of the earliest and latest of those turns that had one.
    std::optional<double> firstInstant, lastInstant;

    bool empty() const { return turns == 0 && sessions == 0; }
    bool operator==(const KeptContribution&) const = default;
};

}  // namespace tolvin
