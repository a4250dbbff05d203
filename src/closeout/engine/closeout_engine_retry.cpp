// Retrying the pieces the model failed to summarise, one by one where they stand: a transient
// failure then costs the piece and the combinations above it, not a second pass over the chat.

#include <algorithm>
#include <tuple>
#include <utility>

#include "base/files/whole_file.h"
#include "base/text/text.h"
#include "closeout/engine/closeout_engine_internal.h"
#include "closeout/grading/word_split.h"

namespace tolvin::CloseoutEngine::detail {
namespace {

// The stretch a failure lies in, cut from the transcript as mapping cut it; nothing when its
// bytes are gone or no longer hold the text it was cut from.
std::optional<MacroChunk> stretchAt(const std::string& transcript,
                                    const CloseoutChunkFailure& failure) {
    const auto size = static_cast<std::int64_t>(transcript.size());
    if (failure.byteStart < 0 || failure.byteEnd < failure.byteStart || failure.byteEnd >= size ||
        transcript[static_cast<std::size_t>(failure.byteEnd)] != '\n') {
        return std::nullopt;
    }
    MacroChunk stretch{{}, failure.byteStart, failure.byteEnd};
    std::int64_t lineStart = failure.byteStart;
    while (lineStart <= failure.byteEnd) {
        const auto newline =
            static_cast<std::int64_t>(transcript.find('\n', static_cast<std::size_t>(lineStart)));
        stretch.lines.push_back(TailLine{
            text::repairUtf8(std::string_view(transcript).substr(
                static_cast<std::size_t>(lineStart), static_cast<std::size_t>(newline - lineStart))),
            lineStart, newline});
        lineStart = newline + 1;
    }
    return stretch;
}

// The failed piece's text: its run of the stretch's words, joined as mapping joined them.
std::optional<std::string> pieceText(const std::string& stretchText,
                                     const CloseoutChunkFailure& failure) {
    if (!failure.wordStart || !failure.wordCount) return std::nullopt;
    // A text without words was sent whole.
    if (*failure.wordCount == 0) return stretchText;
    const std::vector<std::string> words = WordSplit::words(stretchText);
    const auto start = *failure.wordStart;
    const auto count = *failure.wordCount;
    if (start < 0 || count < 0 || start + count > static_cast<std::int64_t>(words.size())) {
        return std::nullopt;
    }
    return text::join(std::vector<std::string>(words.begin() + start,
                                               words.begin() + start + count),
                      " ");
}

struct Located {
    CloseoutChunkFailure failure;
    MacroChunk stretch;
    std::string piece;
};

std::optional<std::vector<Located>> locate(const std::string& transcriptPath,
                                           const std::vector<CloseoutChunkFailure>& failures) {
    const std::optional<std::string> transcript = readWholeFile(transcriptPath);
    if (!transcript) return std::nullopt;
    std::vector<Located> located;
    for (const CloseoutChunkFailure& failure : failures) {
        std::optional<MacroChunk> stretch = stretchAt(*transcript, failure);
        if (!stretch) return std::nullopt;
        const std::string text = stretchText(stretch->lines);
        if (CloseoutChunk::hash(text) != failure.contentHash) return std::nullopt;
        std::optional<std::string> piece = pieceText(text, failure);
        if (!piece) return std::nullopt;
        located.push_back(Located{failure, std::move(*stretch), std::move(*piece)});
    }
    return located;
}

// A retried piece that came back as `more` further pieces moves the pieces after it in its
// stretch on, and the stretch holds that many more.
template <typename Record>
void shiftPiece(Record& record, const CloseoutChunkFailure& retried, std::int64_t more) {
    if (record.byteStart != retried.byteStart || record.contentHash != retried.contentHash) return;
    if (record.pieceIndex > retried.pieceIndex) record.pieceIndex += more;
    record.pieceCount += more;
}

template <typename Record>
void shiftPieces(std::vector<Record>& records, const CloseoutChunkFailure& retried,
                 std::int64_t more) {
    for (Record& record : records) shiftPiece(record, retried, more);
}

// The chunks with the new ones among them in text order; `isNew` marks the new.
std::vector<CloseoutChunk> mergeInTextOrder(const std::vector<CloseoutChunk>& kept,
                                            std::vector<CloseoutChunk> fresh,
                                            std::vector<bool>& isNew) {
    auto before = [](const CloseoutChunk& a, const CloseoutChunk& b) {
        return std::tie(a.byteStart, a.pieceIndex) < std::tie(b.byteStart, b.pieceIndex);
    };
    std::stable_sort(fresh.begin(), fresh.end(), before);
    std::vector<CloseoutChunk> merged;
    auto next = fresh.begin();
    for (const CloseoutChunk& chunk : kept) {
        for (; next != fresh.end() && before(*next, chunk); ++next) {
            merged.push_back(*next);
            isNew.push_back(true);
        }
        merged.push_back(chunk);
        isNew.push_back(false);
    }
    for (; next != fresh.end(); ++next) {
        merged.push_back(*next);
        isNew.push_back(true);
    }
    for (std::size_t i = 0; i < merged.size(); ++i) {
        merged[i].index = static_cast<std::int64_t>(i);
    }
    return merged;
}

// Puts the new chunks that fall among those the tree covers into it, combining the nodes above
// them again; the ones after it are left to the extension. A tree without levels, or a damaged
// one, is left to the extension whole.
void insertIntoTree(CloseoutStoreState& store, const std::vector<bool>& isNew,
                    std::int64_t coveredBefore, Tier1Runner& runner, ModelCallCounter& counter) {
    const auto kept = std::count(isNew.begin(), isNew.end(), false);
    if (store.tree.levels.empty() || coveredBefore > kept ||
        !CloseoutTree::isWellFormed(store.tree, static_cast<std::size_t>(coveredBefore))) {
        return;
    }
    // The leaves up to the last one the tree covered.
    std::size_t end = 0;
    for (std::int64_t covered = 0; covered < coveredBefore; ++end) {
        if (!isNew[end]) ++covered;
    }
    const TreeLeaves leaves = leavesOf(store, end);
    adoptTree(store,
              CloseoutTree::insertLeaves(store.tree, leaves.hashes, leaves.summaries,
                                         std::vector<bool>(isNew.begin(), isNew.begin() + end),
                                         combineWith(runner, counter)),
              runner);
}

}  // namespace

std::optional<PieceRetry> retryFailedPieces(const std::string& transcriptPath,
                                            CloseoutStoreState store, Tier1Runner& runner) {
    if (store.failures.empty()) return PieceRetry{std::move(store)};
    std::optional<std::vector<Located>> pending = locate(transcriptPath, store.failures);
    if (!pending) return std::nullopt;

    const std::int64_t coveredBefore = store.treeCoveredChunkCount();
    std::int64_t calls = 0;
    std::vector<CloseoutChunk> fresh;
    std::vector<CloseoutChunkFailure> stillFailed;
    for (std::size_t i = 0; i < pending->size(); ++i) {
        const CloseoutChunkFailure retried = (*pending)[i].failure;
        const MacroChunk& stretch = (*pending)[i].stretch;
        const std::vector<PieceOutcome> outcomes = summarisePiece((*pending)[i].piece, runner, calls);
        const auto more = static_cast<std::int64_t>(outcomes.size()) - 1;
        if (more > 0) {
            shiftPieces(store.chunks, retried, more);
            shiftPieces(fresh, retried, more);
            shiftPieces(stillFailed, retried, more);
            for (std::size_t j = i + 1; j < pending->size(); ++j) {
                shiftPiece((*pending)[j].failure, retried, more);
            }
        }
        const std::int64_t pieceCount = retried.pieceCount + std::max<std::int64_t>(more, 0);
        std::int64_t wordStart = retried.wordStart.value_or(0);
        for (std::size_t k = 0; k < outcomes.size(); ++k) {
            const PieceOutcome& outcome = outcomes[k];
            const std::int64_t pieceIndex = retried.pieceIndex + static_cast<std::int64_t>(k);
            if (outcome.succeeded) {
                fresh.push_back(CloseoutChunk{0, retried.byteStart, retried.byteEnd,
                                              runner.measureTokens(outcome.text),
                                              outcome.summaryOrReason, retried.contentHash,
                                              pieceIndex, pieceCount});
            } else {
                stillFailed.push_back(pieceFailure(stretch, retried.contentHash, outcome,
                                                   pieceIndex, pieceCount, wordStart));
            }
            wordStart += static_cast<std::int64_t>(WordSplit::words(outcome.text).size());
        }
    }
    store.failures = std::move(stillFailed);
    const auto chunksAdded = static_cast<std::int64_t>(fresh.size());
    if (fresh.empty()) return PieceRetry{std::move(store), 0, calls};

    std::vector<bool> isNew;
    store.chunks = mergeInTextOrder(store.chunks, std::move(fresh), isNew);
    ModelCallCounter counter;
    insertIntoTree(store, isNew, coveredBefore, runner, counter);
    // A handoff made while these pieces were missing lacks their text.
    store.bakedArtifact.reset();
    store.lastGenerationAttemptTailOffset.reset();
    return PieceRetry{std::move(store), chunksAdded, calls, counter.count};
}

}  // namespace tolvin::CloseoutEngine::detail
