#include "daemon/engine/today_tokens_by_family.h"

#include <optional>
#include <string_view>
#include <unordered_set>

#include "base/numbers/saturating.h"
#include "daemon/signals/today_share.h"
#include "meter/pricing/cost_math.h"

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

std::string_view TodayTokensByFamily::FileTurns::requestId(std::size_t turn) const {
    const std::size_t begin = turn == 0 ? 0 : requestIdEnds[turn - 1];
    return std::string_view(requestIds).substr(begin, requestIdEnds[turn] - begin);
}

TodayTokensByFamily::FileTurns TodayTokensByFamily::turnsOf(
    const std::vector<MeterEngine::AssistantLineFacts>& lines) const {
    FileTurns turns;
    OpenLine open;
    for (const MeterEngine::AssistantLineFacts& line : lines) {
        // A line without an instant is excluded, and the engine's open line stays as it was.
        if (!line.instant) continue;
        const std::int64_t total = addSaturating(CostMath::context(line.usage), line.usage.output);
        const bool insideToday = *line.instant >= boundary_ && *line.instant < now_;
        // Only a line of today can name the family of a share, its own or its turn's.
        std::optional<std::string> family;
        if (insideToday) family = TodayShare::modelFamily(line.model);
        const std::optional<std::string_view> requestId =
            line.requestId.empty() ? std::nullopt : std::optional(line.requestId);
        const bool continues =
            requestId && !turns.requestIdEnds.empty() && open.requestId == requestId;
        std::optional<std::string> shareFamily;
        std::int64_t shareTokens = 0;
        if (!continues) {
            turns.requestIds.append(requestId.value_or(""));
            turns.requestIdEnds.push_back(turns.requestIds.size());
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
        if (shareFamily) {
            turns.shares.push_back(
                {turns.requestIdEnds.size() - 1, std::move(*shareFamily), shareTokens});
        }
        open = {requestId, total, std::move(family), insideToday, total == 0};
    }
    return turns;
}

// Only the ids of turns with shares can decide anything: the others are passed over unless a
// turn with shares has the same id.
std::map<std::string, std::int64_t> TodayTokensByFamily::count() const {
    std::unordered_set<std::string_view> withShares;
    for (const FileTurns& turns : turnsByPosition_) {
        for (const Share& share : turns.shares) withShares.insert(turns.requestId(share.turn));
    }
    std::map<std::string, std::int64_t> byFamily;
    std::unordered_set<std::string_view> opened;
    for (const FileTurns& turns : turnsByPosition_) {
        auto share = turns.shares.begin();
        for (std::size_t turn = 0; turn < turns.requestIdEnds.size(); ++turn) {
            const std::string_view requestId = turns.requestId(turn);
            const bool counts = requestId.empty() ||
                                (withShares.contains(requestId) && opened.insert(requestId).second);
            for (; share != turns.shares.end() && share->turn == turn; ++share) {
                if (!counts) continue;
                std::int64_t& tokens = byFamily[share->family];
                tokens = addSaturating(tokens, share->tokens);
            }
        }
    }
    return byFamily;
}

}  // namespace tolvin
