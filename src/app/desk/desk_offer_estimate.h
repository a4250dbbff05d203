#pragma once

// What a cloud finish of a chat is expected to cost, in dollars for a user who pays per use
// and in tokens for a subscriber, and how that estimate is shown beside the finish button.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/files/file_system.h"
#include "closeout/cloud/closeout_zember.h"
#include "daemon/money/closeout_offer_estimate.h"

namespace tolvin::desk {

// "haiku", "sonnet", "opus", "fable"; haiku without a pin; none for appleIntelligenceOnly.
std::optional<std::string_view> tierWord(std::optional<CloseoutZember::CloudPin> pin);

// Both estimates need the chat's own store (present and decodable) and its transcript file.
namespace DeskOfferEstimate {
std::optional<CloseoutOfferEstimate::ProvenancedEstimate> estimate(
    std::string_view sessionId, const std::string& transcriptPath, const std::string& storeBase,
    std::optional<CloseoutZember::CloudPin> pin, const FileSystem& fm);
std::optional<double> usd(std::string_view sessionId, const std::string& transcriptPath,
                          const std::string& storeBase, std::optional<CloseoutZember::CloudPin> pin,
                          const FileSystem& fm);
}  // namespace DeskOfferEstimate

namespace DeskOfferTokenEstimate {
// The mean token total of every cost record of the pin's tier across all chats' stores,
// rounded half away from zero.
std::optional<std::int64_t> meanTokens(std::string_view sessionId,
                                       const std::string& transcriptPath,
                                       const std::string& storeBase,
                                       std::optional<CloseoutZember::CloudPin> pin,
                                       const FileSystem& fm);
}  // namespace DeskOfferTokenEstimate

struct DeskOfferEstimateDisplay {
    static constexpr double hiddenBelowUSD = 0.005;
    static constexpr double underOneCentCeilingUSD = 0.01;
    static constexpr std::int64_t underOneKTokensCeiling = 1000;

    enum class Kind { dollars, tokens, hidden, noClause, underOneCent, underOneKTokens };
    Kind kind = Kind::noClause;
    double usd = 0;           // dollars only
    std::int64_t tokens = 0;  // tokens only

    static DeskOfferEstimateDisplay make(std::optional<double> estimateUSD, bool isCashState,
                                         std::optional<std::int64_t> estimateTokens);
    // False only for hidden: then neither the finish button nor its clause is shown.
    bool rendersValve() const { return kind != Kind::hidden; }
    // "· $0.42 estimate", "· about 12K tokens", "· under 1¢", "· under 1K tokens".
    std::optional<std::string> clauseText() const;
    bool operator==(const DeskOfferEstimateDisplay&) const = default;
};

}  // namespace tolvin::desk
