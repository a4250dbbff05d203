#include "daemon/engine/today_tokens_by_family.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/numbers/saturating.h"
#include "daemon/signals/today_share.h"
#include "meter/cost_math.h"

namespace tolvin {
namespace {

// The line before, as the engine keeps it for the next line of its transcript.
struct OpenLine {
    std::optional<std::string_view> requestId;
    std::int64_t total = 0;  // context and output tokens
    std::optional<std::string> family;
    bool countsForToday = false;
    bool isStub = false;  // priced at nothing
};

}  // namespace

TodayTokensByFamily::TodayTokensByFamily(const std::vector<std::string>& readingOrder,
                                         double boundary, double now)
    : turnsByPosition_(readingOrder.size()), boundary_(boundary), now_(now) {
    for (std::size_t k = 0; k < readingOrder.size(); ++k) positions_.emplace(readingOrder[k], k);
}

void TodayTokensByFamily::addFile(const std::string& path,
                                  const std::vector<MeterEngine::AssistantLineFacts>& lines) {
    const auto found = positions_.find(path);
    if (found != positions_.end()) turnsByPosition_[found->second] = turnsOf(lines);
}

std::vector<TodayTokensByFamily::Turn> TodayTokensByFamily::turnsOf(
    const std::vector<MeterEngine::AssistantLineFacts>& lines) const {
    std::vector<Turn> turns;
    OpenLine open;
    for (const MeterEngine::AssistantLineFacts& line : lines) {
        // A line without an instant is excluded, and the engine's open line stays as it was.
        if (!line.instant) continue;
        const std::int64_t total = addSaturating(CostMath::context(line.usage), line.usage.output);
        const bool insideToday = *line.instant >= boundary_ && *line.instant < now_;
        std::optional<std::string> family = TodayShare::modelFamily(line.model);
        const std::optional<std::string_view> requestId =
            line.requestId.empty() ? std::nullopt : std::optional(line.requestId);
        const bool continues = requestId && !turns.empty() && open.requestId == requestId;
        std::optional<std::string> shareFamily;
        std::int64_t shareTokens = 0;
        if (!continues) {
            turns.push_back({std::string(requestId.value_or("")), {}});
            if (insideToday) {
                shareFamily = family;
                shareTokens = total;
            }
        } else if (open.isStub) {
            // The stub added nothing yet, so the line is judged by its own instant.
            if (insideToday) {
                shareFamily = family;
                shareTokens = total;
            }
        } else if (open.countsForToday) {
            shareFamily = open.family;
            shareTokens = subSaturating(total, open.total);
        }
        if (shareFamily) turns.back().shares.push_back({std::move(*shareFamily), shareTokens});
        open = {requestId, total, std::move(family), insideToday, total == 0};
    }
    return turns;
}

std::map<std::string, std::int64_t> TodayTokensByFamily::count() const {
    std::map<std::string, std::int64_t> byFamily;
    std::unordered_set<std::string_view> opened;
    for (const std::vector<Turn>& turns : turnsByPosition_) {
        for (const Turn& turn : turns) {
            if (!turn.requestId.empty() && !opened.insert(turn.requestId).second) continue;
            for (const Share& share : turn.shares) {
                std::int64_t& tokens = byFamily[share.family];
                tokens = addSaturating(tokens, share.tokens);
            }
        }
    }
    return byFamily;
}

}  // namespace tolvin
