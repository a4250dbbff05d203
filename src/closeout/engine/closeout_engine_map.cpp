// The mapping step: new transcript lines past the tail offset become chunk summaries once a
// full word budget of them has accumulated.

#include <utility>

#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "closeout/engine/adaptive_halving.h"
#include "closeout/engine/closeout_engine_internal.h"
#include "closeout/grading/transcript_reader.h"
#include "closeout/grading/word_split.h"

namespace tolvin::CloseoutEngine {
namespace detail {

// The 300-token floor decides below a context of 2000 tokens: at 1000, 15% would be 150, so 300 is
// reserved; at 4000 the share gives 600.
Chunker::Budget budgetFor(std::int64_t contextSize, double wordsPerToken) {
    return Chunker::Budget{contextSize, kReserveFraction, kReserveFloor, wordsPerToken};
}

// Uses the same parsing and text extraction as stretchText, so the budget counts words the model
// would be given, not the raw line. A long line with little such text adds few words.
std::int64_t lineWords(std::string_view lineText) {
    std::string text = TranscriptReader::chunkableText(TranscriptReader::parseLines(lineText));
    return static_cast<std::int64_t>(WordSplit::words(text).size());
}

// A run closes on the line that reaches the budget and keeps that line whole, so it may exceed the
// budget. With a budget of 100 and lines of 60, 50 and 30 words, the first run holds 110, and the
// last line is left out unless the remainder is forced.
std::vector<MacroChunk> closeMacroChunks(const std::vector<TailLine>& lines,
                                         std::int64_t budgetWords, bool forceRemainder) {
    std::vector<MacroChunk> result;
    MacroChunk current;
    std::int64_t words = 0;
    // Needs at least one line in `current`, since it reads the first and last; both callers see to
    // that. `current` is assigned afresh because a moved-from value cannot be relied on to be
    // empty.
    auto close = [&] {
        current.byteStart = current.lines.front().byteStart;
        current.byteEnd = current.lines.back().byteEnd;
        result.push_back(std::move(current));
        current = MacroChunk();
        words = 0;
    };
    for (const TailLine& line : lines) {
        current.lines.push_back(line);
        words = addSaturating(words, lineWords(line.text));
        if (words >= budgetWords) close();
    }
    if (forceRemainder && !current.lines.empty()) close();
    return result;
}

// This text is what gets hashed, cut and counted in words. Changing how it is built would shift
// the hashes and word offsets of records already in a store.
std::string stretchText(const std::vector<TailLine>& lines) {
    std::vector<std::string> lineTexts;
    for (const TailLine& line : lines) lineTexts.push_back(line.text);
    return TranscriptReader::chunkableText(
        TranscriptReader::parseLines(text::join(lineTexts, "\n")));
}

// Each text that ends in a summary or a final failure leaves one outcome; a text that was halved
// leaves none of its own, but its call is counted. An 800-word piece refused as too large whose
// halves are both summarised gives 3 calls and 2 outcomes.
std::vector<PieceOutcome> summarisePiece(const std::string& piece, Tier1Runner& runner,
                                         std::int64_t& callsMade) {
    std::vector<PieceOutcome> outcomes;
    auto attempt = [&](const std::string& text) {
        ++callsMade;
        return runner.summarizeChunk(text);
    };
    auto onSuccess = [&](const std::string& text, std::string summary) {
        outcomes.push_back(PieceOutcome{text, true, std::move(summary)});
    };
    auto onFailure = [&](const std::string& text, const std::string& reason) {
        outcomes.push_back(PieceOutcome{text, false, reason});
    };
    // Splits need no record, as the halves report themselves through the other two callbacks.
    auto onSplit = [](std::int64_t) {};
    AdaptiveHalving::walk<std::string>(piece, kFloorWords, attempt, onSuccess, onFailure, onSplit);
    return outcomes;
}

// The hash and byte range are those of the whole stretch; the start word and word count place the
// piece inside it, so the same words can be found again for a retry.
CloseoutChunkFailure pieceFailure(const MacroChunk& stretch, const std::string& contentHash,
                                  const PieceOutcome& outcome, std::int64_t pieceIndex,
                                  std::int64_t pieceCount, std::int64_t wordStart) {
    return CloseoutChunkFailure{stretch.byteStart,
                                stretch.byteEnd,
                                contentHash,
                                failureKind(outcome.summaryOrReason),
                                pieceIndex,
                                pieceCount,
                                wordStart,
                                static_cast<std::int64_t>(WordSplit::words(outcome.text).size()),
                                outcome.summaryOrReason};
}

}  // namespace detail

namespace {

using detail::MacroChunk;
using detail::PieceOutcome;

struct MappingResult {
    std::int64_t chunksAdded = 0;
    std::int64_t callsMade = 0;
};

// Works in two rounds per stretch: first every piece is sent to the model, then the outcomes are
// written to the store. Halving can raise the number of pieces, so the piece count each record
// carries is known only after the first round.
MappingResult processMacroChunks(const std::vector<MacroChunk>& macroChunks,
                                 const Chunker::Budget& budget, CloseoutStoreState& store,
                                 Tier1Runner& runner) {
    MappingResult result;
    // Failed pieces use up a piece index but no chunk index. With 5 chunks stored and the second
    // of 3 pieces failing, the new chunks get indices 5 and 6 with piece indices 1 and 3, and the
    // failure gets piece index 2.
    std::int64_t nextIndex = static_cast<std::int64_t>(store.chunks.size());
    // Words never cut a piece here; only the model's own token count splits one.
    Chunker::Budget pieceBudget = budget;
    pieceBudget.wordsPerToken = 1'000'000;
    auto measure = [&runner](const std::string& text) { return runner.measureTokens(text); };

    for (const MacroChunk& macro : macroChunks) {
        std::string text = detail::stretchText(macro.lines);
        // Shared by all chunks and failures of the stretch, as is the byte range; the piece index
        // tells them apart.
        std::string contentHash = CloseoutChunk::hash(text);

        // Cutting by measured tokens beforehand saves calls the model would refuse; summarisePiece
        // still halves a piece that turns out too large.
        std::vector<std::string> fitted =
            Chunker::chunkByMeasuredTokens(text, pieceBudget, kFloorWords, measure).chunks;
        // If the chunker returns no piece, the text is sent whole; otherwise the tail offset would
        // move past this stretch without a chunk or a failure to show for it.
        if (fitted.empty()) fitted.push_back(text);

        std::vector<PieceOutcome> outcomes;
        for (const std::string& piece : fitted) {
            std::vector<PieceOutcome> more =
                detail::summarisePiece(piece, runner, result.callsMade);
            std::move(more.begin(), more.end(), std::back_inserter(outcomes));
        }
        const std::int64_t pieceCount = static_cast<std::int64_t>(outcomes.size());
        // Pieces are runs of the text's words in order, so each starts where the last ended.
        std::int64_t wordStart = 0;
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            const PieceOutcome& outcome = outcomes[i];
            const std::int64_t pieceIndex = static_cast<std::int64_t>(i) + 1;
            if (outcome.succeeded) {
                // The token count is that of the piece's source text, not of its summary.
                store.chunks.push_back(CloseoutChunk{
                    nextIndex++, macro.byteStart, macro.byteEnd, runner.measureTokens(outcome.text),
                    outcome.summaryOrReason, contentHash, pieceIndex, pieceCount});
                ++result.chunksAdded;
            } else {
                store.failures.push_back(detail::pieceFailure(macro, contentHash, outcome,
                                                              pieceIndex, pieceCount, wordStart));
            }
            // Advances past failed pieces too, or later offsets would be wrong: pieces of 300, 200
            // and 250 words start at 0, 300 and 500.
            wordStart += static_cast<std::int64_t>(WordSplit::words(outcome.text).size());
        }
    }
    // The offset moves even when pieces failed, because their failure records, not the tail, are
    // what a retry works from. Lines that closed no run stay beyond it and are read again next
    // time; with no run at all it does not move.
    if (!macroChunks.empty()) store.tailOffset = addSaturating(macroChunks.back().byteEnd, 1);
    return result;
}

// The complete lines past the tail offset; nothing when the transcript cannot be opened.
std::optional<std::vector<TailLine>> readTail(const std::string& transcriptPath,
                                              std::int64_t tailOffset) {
    std::optional<CloseoutTailReader> reader =
        CloseoutTailReader::open(transcriptPath, tailOffset, kTailChunkSize);
    // A transcript that cannot be opened is kept apart from one with no new lines, though both
    // callers report either as no new content.
    if (!reader) return std::nullopt;
    std::vector<TailLine> lines = reader->readAvailableLines();
    reader->close();
    return lines;
}

// The one budget serves twice: as words it closes the runs, as tokens it cuts each run's text into
// pieces.
CloseoutMapOutcome mapLines(const std::vector<TailLine>& lines, const Chunker::Budget& budget,
                            bool forceRemainder, CloseoutStoreState& store, Tier1Runner& runner) {
    MappingResult result = processMacroChunks(
        detail::closeMacroChunks(lines, budget.words(), forceRemainder), budget, store, runner);
    return CloseoutMapOutcome::mapped(result.chunksAdded, result.callsMade);
}

}  // namespace

std::pair<CloseoutMapOutcome, CloseoutStoreState> mapIfDue(const std::string& transcriptPath,
                                                           const CloseoutStoreState& store,
                                                           Tier1Runner& runner,
                                                           const CloseoutEngineContext& context) {
    if (!runner.checkAvailability().isAvailable()) return {CloseoutMapOutcome::noTier1(), store};

    std::optional<std::vector<TailLine>> lines = readTail(transcriptPath, store.tailOffset);
    if (!lines || lines->empty()) return {CloseoutMapOutcome::noNewContent(), store};

    Chunker::Budget budget = detail::budgetFor(runner.pieceContextSize(), kWordsPerToken);
    const std::int64_t budgetWords = budget.words();
    std::int64_t accumulated = 0;
    // The whole tail is counted before any model work. Saturating addition keeps a huge total from
    // wrapping round to a value below the budget.
    for (const TailLine& line : *lines) {
        accumulated = addSaturating(accumulated, detail::lineWords(line.text));
    }
    // Once the total reaches the budget, closeMacroChunks is sure to close at least one run from
    // these lines, so the step below has something to map.
    if (!shouldMap(accumulated, budgetWords)) {
        return {CloseoutMapOutcome::belowBudget(accumulated, budgetWords), store};
    }

    // Taken only when mapping is due. Lines appended to the transcript during the wait are not in
    // `lines`; they lie past the new tail offset and are left for a later pass.
    std::optional<Tier1ModelLocks::Held> locks = context.locks.take(context.stop);
    if (!locks) return {CloseoutMapOutcome::noTier1(), store};
    CloseoutStoreState updated = store;
    // Without the forced remainder, trailing lines short of a budget stay unconsumed and count
    // towards the next one.
    CloseoutMapOutcome outcome = mapLines(*lines, budget, false, updated, runner);
    return {outcome, std::move(updated)};
}

std::pair<CloseoutMapOutcome, CloseoutStoreState> forceConsumeRemainder(
    const std::string& transcriptPath, const CloseoutStoreState& store, Tier1Runner& runner) {
    std::optional<std::vector<TailLine>> lines = readTail(transcriptPath, store.tailOffset);
    if (!lines || lines->empty()) return {CloseoutMapOutcome::noNewContent(), store};
    CloseoutStoreState updated = store;
    // With the remainder forced, the tail offset ends up past the last line read, even if the
    // lines held no words. There is at least one line here, so at least one run closes.
    CloseoutMapOutcome outcome =
        mapLines(*lines, detail::budgetFor(runner.pieceContextSize(), kWordsPerToken), true,
                 updated, runner);
    return {outcome, std::move(updated)};
}

}  // namespace tolvin::CloseoutEngine
