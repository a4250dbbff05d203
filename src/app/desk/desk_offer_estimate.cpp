#include "app/desk/desk_offer_estimate.h"

#include <cmath>
#include <vector>

#include "app/desk/desk_closeout_store_read.h"
#include "app/desk/desk_format.h"
#include "app/desk/desk_wording.h"
#include "base/numbers/saturating.h"

namespace tolvin::desk {
namespace {

// The chat has a usable store and a transcript: only then is a finish worth pricing.
bool canOffer(std::string_view sessionId, const std::string& transcriptPath,
              const std::string& storeBase, const FileSystem& fm) {
    return DeskCloseoutStoreRead::load(sessionId, storeBase, fm) != nullptr &&
           fm.exists(transcriptPath);
}

std::vector<std::int64_t> matchingTokenTotals(std::string_view tier, const std::string& storeBase,
                                              const FileSystem& fm) {
    std::vector<std::int64_t> totals;
    const auto entries = fm.listDirectory(storeBase);
    if (!entries) return totals;
    for (const std::string& sessionId : *entries) {
        const auto state = DeskCloseoutStoreRead::load(sessionId, storeBase, fm);
        if (!state || !state->costRecords) continue;
        for (const CostRecord& record : *state->costRecords) {
            if (record.tier == tier) totals.push_back(DeskTokenTotal::tokens(record));
        }
    }
    return totals;
}

}  // namespace

std::optional<std::string_view> tierWord(std::optional<CloseoutZember::CloudPin> pin) {
    const auto model = CloseoutZember::firstModel(pin);
    if (!model) return std::nullopt;
    return caseName(*model);
}

namespace DeskOfferEstimate {

std::optional<CloseoutOfferEstimate::ProvenancedEstimate> estimate(
    std::string_view sessionId, const std::string& transcriptPath, const std::string& storeBase,
    std::optional<CloseoutZember::CloudPin> pin, const FileSystem& fm) {
    if (!canOffer(sessionId, transcriptPath, storeBase, fm)) return std::nullopt;
    return CloseoutOfferEstimate::estimate(pin, storeBase, 1.0, fm);
}

std::optional<double> usd(std::string_view sessionId, const std::string& transcriptPath,
                          const std::string& storeBase, std::optional<CloseoutZember::CloudPin> pin,
                          const FileSystem& fm) {
    const auto found = estimate(sessionId, transcriptPath, storeBase, pin, fm);
    if (!found) return std::nullopt;
    return found->usd;
}

}  // namespace DeskOfferEstimate

std::optional<std::int64_t> DeskOfferTokenEstimate::meanTokens(
    std::string_view sessionId, const std::string& transcriptPath, const std::string& storeBase,
    std::optional<CloseoutZember::CloudPin> pin, const FileSystem& fm) {
    if (!canOffer(sessionId, transcriptPath, storeBase, fm)) return std::nullopt;
    const auto tier = tierWord(pin);
    if (!tier) return std::nullopt;
    const auto totals = matchingTokenTotals(*tier, storeBase, fm);
    if (totals.empty()) return std::nullopt;
    // Summed as doubles: hostile counts cannot overflow, and a mean needs no more precision.
    double sum = 0;
    for (std::int64_t total : totals) sum += static_cast<double>(total);
    return checkedInt64(std::round(sum / static_cast<double>(totals.size())));
}

DeskOfferEstimateDisplay DeskOfferEstimateDisplay::make(
    std::optional<double> estimateUSD, bool isCashState,
    std::optional<std::int64_t> estimateTokens) {
    if (!estimateUSD) return {Kind::noClause};
    if (*estimateUSD < hiddenBelowUSD) return {Kind::hidden};
    if (isCashState) {
        if (*estimateUSD < underOneCentCeilingUSD) return {Kind::underOneCent};
        return {Kind::dollars, *estimateUSD};
    }
    if (!estimateTokens) return {Kind::noClause};
    if (*estimateTokens < underOneKTokensCeiling) return {Kind::underOneKTokens};
    return {Kind::tokens, 0, *estimateTokens};
}

std::optional<std::string> DeskOfferEstimateDisplay::clauseText() const {
    switch (kind) {
        case Kind::dollars:
            return "\u00b7 " + dollars(usd) + " estimate";
        case Kind::tokens:
            return "\u00b7 about " + DeskFormat::tokens(tokens) + " tokens";
        case Kind::underOneCent:
            return "\u00b7 under 1\u00a2";
        case Kind::underOneKTokens:
            return "\u00b7 under 1K tokens";
        case Kind::hidden:
        case Kind::noClause:
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace tolvin::desk
