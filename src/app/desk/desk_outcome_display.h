#pragma once

// How the result of a cloud finish is put into words, whether fresh from the valve or read
// back from the chat's store, and the status line of on-device preparation.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/desk/desk_row.h"
#include "closeout/cloud/closeout_zember.h"
#include "closeout/store/closeout_store_state.h"
#include "daemon/closeout_actions/closeout_valve.h"

namespace tolvin::desk {

enum class DeskTier1Availability { unresolved, available, unavailable };

struct DeskValveOutcomeDisplay {
    enum class Kind {
        success,        // a user who pays per use: dollars
        successTokens,  // a subscriber: tokens
        failure,        // message
        free,           // no cloud run on record: the handoff came from this computer
    };
    Kind kind = Kind::free;
    std::string modelName;
    double actualUSD = 0;
    std::optional<double> estimateUSD;
    std::int64_t actualTokens = 0;
    std::optional<std::int64_t> estimateTokens;
    std::string message;

    static constexpr const char* kNotPriced =
        "the run finished but its cost could not be priced; the attempt is recorded";

    static DeskValveOutcomeDisplay failure(std::string message);
    // A finish just returned by the valve, with the estimates offered when it was started; a
    // failed run's line carries the cause its record holds.
    static DeskValveOutcomeDisplay build(const CloseoutValve::Outcome& outcome,
                                         std::optional<double> offeredEstimateUSD, bool isCashState,
                                         std::optional<std::int64_t> offeredEstimateTokens);
    // The last finish a chat's store records; its failure, with the cause its record holds,
    // when the last run failed.
    static DeskValveOutcomeDisplay buildFinishFace(const CloseoutStoreState& store,
                                                   bool isCashState);
    // What was kept of the run: its cost when one of the cost records priced its session at
    // more than nothing, the attempt when the tool ran, or that nothing was launched.
    static std::string recordedClause(const std::optional<CloudDispatchRecord>& record,
                                      const std::vector<CostRecord>& costs);
    static std::string dispatchFailureMessage(const CloudDispatchFailure& failure,
                                              const std::vector<CostRecord>& costs);
    static std::string checksFailedMessage(const std::optional<CloudDispatchRecord>& record,
                                           const std::vector<CostRecord>& costs);
    static std::string rungFailureMessage(const std::vector<CloseoutZember::RungRecord>& rungs,
                                          const std::vector<CostRecord>& costs);
    // The records of the last run: the last record and the ones before it that escalated,
    // each one model step below the next.
    static std::vector<CloudDispatchRecord> lastRunDispatchRecords(
        const std::vector<CloudDispatchRecord>& records);

    bool operator==(const DeskValveOutcomeDisplay&) const = default;
};

namespace DeskPreparationGap {
// Why recorded failures hold the chat back from ready ("this chat isn't fully prepared: ..."),
// nothing when none do.
std::optional<std::string> line(const CloseoutStoreState& state);
}  // namespace DeskPreparationGap

struct DeskPrepareStatusLine {
    enum class Kind { notStarted, tooSmall, tier1Unavailable };
    Kind kind = Kind::notStarted;
    std::int64_t readyCount = 0;  // notStarted only
    std::int64_t total = 0;       // notStarted only

    // Only for a chat that is quiet or has no store yet.
    static std::optional<DeskPrepareStatusLine> build(const DeskPromptDisplay& promptState,
                                                      const std::vector<DeskRow>& listedRows,
                                                      DeskTier1Availability availability);
    std::string text() const;
    bool operator==(const DeskPrepareStatusLine&) const = default;
};

}  // namespace tolvin::desk
