#include "app/desk/desk_closeout_store_read.h"

#include "app/desk/desk_format.h"
#include "app/desk/desk_paid_handoff.h"
#include "app/desk/desk_wording.h"
#include "base/files/file_version_cache.h"
#include "base/files/outside_document.h"
#include "base/text/text.h"
#include "closeout/store/closeout_store.h"

namespace tolvin::desk {

namespace DeskCloseoutStoreRead {
namespace {

FileVersionCache<Result>& cache() {
    static FileVersionCache<Result> instance(512);
    return instance;
}

Result corrupt() {
    return {Result::Kind::corrupt, nullptr};
}

Result decodeFile(const std::string& path, const FileSystem& fm) {
    const std::optional<std::string> text = readOutsideDocument(fm, path);
    if (!text) return corrupt();
    auto state = CloseoutStore::decode(*text);
    if (!state) return corrupt();
    return {Result::Kind::present, std::make_shared<const CloseoutStoreState>(std::move(*state))};
}

}  // namespace

Result read(std::string_view sessionId, const std::string& base, const FileSystem& fm) {
    const auto folder = CloseoutStore::directory(sessionId, base);
    if (!folder) return {};
    const std::string path = joinPath(*folder, CloseoutStore::kFileName);
    if (!fm.exists(path)) return {};
    return cache().get(path, path, [&] { return decodeFile(path, fm); });
}

std::shared_ptr<const CloseoutStoreState> load(std::string_view sessionId, const std::string& base,
                                               const FileSystem& fm) {
    Result result = read(sessionId, base, fm);
    return result.kind == Result::Kind::present ? result.state : nullptr;
}

}  // namespace DeskCloseoutStoreRead

namespace DeskReadyPrompt {

std::optional<std::string> build(const CloseoutStoreState& state,
                                 const std::optional<TranscriptNow>& transcript) {
    // The handoff a user paid for is the best there is until a newer one covers more.
    if (const CloseoutBakedArtifact* cloud = state.cloudHandoffInForce()) {
        std::string prompt = std::string(kCloudHandoffPreamble) + cloud->document.handoff;
        if (transcript) {
            prompt += DeskPaidHandoff::laterText(transcript->path, cloud->sourceTailOffset,
                                                 transcript->size);
        }
        return prompt;
    }
    if (state.hasCurrentBake()) {
        return std::string(kHandoffPreamble) + state.bakedArtifact->document.handoff;
    }
    if (const auto* root = state.tree.rootNode(); root != nullptr && !root->summary.empty()) {
        return std::string(kSummaryPreamble) + root->summary;
    }
    if (state.chunks.size() == 1 && !state.chunks.front().summary.empty()) {
        return std::string(kSummaryPreamble) + state.chunks.front().summary;
    }
    return std::nullopt;
}

std::optional<std::string> build(std::string_view sessionId, const std::string& storeBase,
                                 const FileSystem& fm,
                                 const std::optional<TranscriptNow>& transcript) {
    const auto state = DeskCloseoutStoreRead::load(sessionId, storeBase, fm);
    if (!state) return std::nullopt;
    return build(*state, transcript);
}

}  // namespace DeskReadyPrompt

namespace DeskSummaryBullets {
namespace {

// A summary line without the list marker the model sometimes starts it with, since the desk
// draws its own dot.
std::string_view withoutListMarker(std::string_view line) {
    for (std::string_view marker : {"-", "*", "+", "\u2022", "\u2013"}) {
        if (!line.starts_with(marker)) continue;
        const std::string_view rest = text::trimWhitespaceAndNewlines(line.substr(marker.size()));
        if (rest.empty() || rest.size() < line.size() - marker.size()) return rest;
    }
    return line;
}

// One line for the dot beside it: each line of the summary without its marker, joined by spaces.
std::string shownBullet(std::string_view summary) {
    std::string shown;
    while (!summary.empty()) {
        const std::size_t end = std::min(summary.find('\n'), summary.size());
        const auto line =
            withoutListMarker(text::trimWhitespaceAndNewlines(summary.substr(0, end)));
        if (!line.empty()) shown.append(shown.empty() ? "" : " ").append(line);
        summary.remove_prefix(std::min(end + 1, summary.size()));
    }
    return shown;
}

std::vector<std::string> lastNonEmpty(std::vector<std::string> summaries) {
    for (std::string& summary : summaries) summary = shownBullet(summary);
    std::erase_if(summaries, [](const std::string& s) { return s.empty(); });
    if (summaries.size() > kMaxBullets) {
        summaries.erase(summaries.begin(), summaries.end() - kMaxBullets);
    }
    return summaries;
}

}  // namespace

std::vector<std::string> build(const CloseoutStoreState* state) {
    if (state == nullptr) return {};
    if (state->bakedArtifact && !state->tree.levels.empty()) {
        std::vector<std::string> top;
        for (const auto& node : state->tree.levels.back().nodes) top.push_back(node.summary);
        auto bullets = lastNonEmpty(std::move(top));
        if (!bullets.empty()) return bullets;
    }
    std::vector<std::string> chunks;
    for (const auto& chunk : state->chunks) chunks.push_back(chunk.summary);
    return lastNonEmpty(std::move(chunks));
}

}  // namespace DeskSummaryBullets

std::vector<DeskDetailRow> DeskDetailsBlock::rows(
    const DeskRow& row, const std::optional<std::string>& lastPromptText,
    const std::optional<std::string>& lastUserTurnTimestampISO, double now) {
    std::vector<DeskDetailRow> rows;
    if (lastUserTurnTimestampISO) {
        if (auto age = DeskRelativeTime::format(*lastUserTurnTimestampISO, now)) {
            rows.push_back({"last wrote", *age});
        }
    }
    if (lastPromptText && !lastPromptText->empty()) rows.push_back({"last typed", *lastPromptText});
    if (auto age = DeskRelativeTime::format(row.lastActivity, now)) {
        rows.push_back({"last activity", *age});
    }
    rows.push_back({DeskStatFigure::label(row), DeskStatFigure::value(row)});
    rows.push_back({"state", std::string(rawValue(row.light))});
    return rows;
}

}  // namespace tolvin::desk
