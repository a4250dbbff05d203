#include "app/desk/desk_outcome_display.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/desk/desk_wording.h"
#include "base/numbers/saturating.h"
#include "base/text/text.h"
#include "closeout/cloud/cloud_failure_cause.h"
#include "closeout/cloud/cloud_runner.h"

namespace tolvin::desk {
namespace {

using Display = DeskValveOutcomeDisplay;

// The escalation order of the model ids, cheapest first.
std::optional<std::string_view> nextTierUpModelId(std::string_view modelId) {
    for (CloudModel model : kAllCloudModels) {
        if (cliModelId(model) != modelId) continue;
        const auto next = nextLargerModel(model);
        if (!next) return std::nullopt;
        return cliModelId(*next);
    }
    return std::nullopt;
}

// A finish priced run by run: the model of the last run, the sums of all.
Display fromCostRecords(const std::vector<CostRecord>& records, bool isCashState,
                        std::optional<double> estimateUSD,
                        std::optional<std::int64_t> estimateTokens) {
    if (records.empty()) return Display::failure(Display::kNotPriced);
    double usd = 0;
    std::int64_t tokens = 0;
    for (const CostRecord& record : records) {
        if (!record.usd) return Display::failure(Display::kNotPriced);
        usd += *record.usd;
        tokens = addSaturating(tokens, DeskTokenTotal::tokens(record));
    }
    Display display;
    display.modelName = records.back().tier;
    if (isCashState) {
        display.kind = Display::Kind::success;
        display.actualUSD = usd;
        display.estimateUSD = estimateUSD;
    } else {
        display.kind = Display::Kind::successTokens;
        display.actualTokens = tokens;
        display.estimateTokens = estimateTokens;
    }
    return display;
}

// The cause the last rung's record holds, when it ended in a failed dispatch.
std::optional<std::string> causeOfLastRung(const std::vector<CloseoutZember::RungRecord>& rungs) {
    if (rungs.empty()) return std::nullopt;
    const auto* failed = std::get_if<CloseoutZember::DispatchFailed>(&rungs.back().outcome);
    if (failed == nullptr || !failed->failure.dispatchRecord()) return std::nullopt;
    return CloudFailureCause::of(*failed->failure.dispatchRecord());
}

// The tool ended the run with its envelope saying it failed ("Not logged in", an API error):
// the run reported, however the process exited.
bool toolReportedError(const std::optional<CloudDispatchRecord>& record) {
    if (!record || !record->rawStdout) return false;
    const auto envelope = CloudRunner::decodeEnvelope(*record->rawStdout);
    return envelope && envelope->isError;
}

// A failed run read back from the store, where only its record is left: the tool's envelope
// tells a denial, an error it reported or an answer of the wrong shape; every other failure
// ended before the tool reported (a launch that failed, output that is no envelope).
CloudDispatchFailure::Kind recordedFailureKind(const CloudDispatchRecord& record) {
    using K = CloudDispatchFailure::Kind;
    const auto envelope =
        record.rawStdout ? CloudRunner::decodeEnvelope(*record.rawStdout) : std::nullopt;
    if (!envelope) return K::processError;
    const auto& denials = envelope->permissionDenials;
    if (denials.isHostile() || !denials.array->empty()) return K::permissionDenied;
    if (envelope->isError) return K::cliReportedError;
    return K::structuredOutputParseFailure;
}

constexpr const char* kCostRecorded = "the attempt and its cost are recorded";
constexpr const char* kReportedError = "Claude reported an error finishing the run";

// A run the tool reported may still have cost nothing (it never reached the model, or the API
// failed it) or have gone unpriced: only a cost record with a cost for its session counts.
bool costRecorded(const std::optional<CloudDispatchRecord>& record,
                  const std::vector<CostRecord>& costs) {
    if (!record || !record->sessionId) return false;
    return std::any_of(costs.begin(), costs.end(), [&](const CostRecord& cost) {
        return cost.session_id == record->sessionId && cost.usd && *cost.usd > 0;
    });
}

}  // namespace

Display Display::failure(std::string message) {
    Display display;
    display.kind = Kind::failure;
    display.message = std::move(message);
    return display;
}

std::string Display::recordedClause(const std::optional<CloudDispatchRecord>& record,
                                   const std::vector<CostRecord>& costs) {
    if (costRecorded(record, costs)) return kCostRecorded;
    if (record && record->rawStdout) return "the attempt is recorded";
    return "nothing was launched";
}

std::string Display::dispatchFailureMessage(const CloudDispatchFailure& failure,
                                            const std::vector<CostRecord>& costs) {
    using K = CloudDispatchFailure::Kind;
    const auto& record = failure.dispatchRecord();
    const std::string clause = "; " + recordedClause(record, costs);
    switch (failure.kind) {
        case K::invalidPacket:
            return "the task could not be sent to Claude; nothing was launched";
        case K::processError:
        case K::envelopeParseFailure:
            if (!record || !record->rawStdout) return "the run could not be started" + clause;
            if (toolReportedError(record)) return kReportedError + clause;
            return "the run failed before reporting" + clause;
        case K::permissionDenied:
            return "Claude was denied permission to read the transcript" + clause;
        case K::cliReportedError:
            return kReportedError + clause;
        case K::structuredOutputParseFailure:
            return "Claude's reply didn't match the expected shape" + clause;
        case K::explicitActionRequired:
            return "the click wasn't sanctioned; nothing was launched";
    }
    return "the run failed before reporting" + clause;
}

std::string Display::checksFailedMessage(const std::optional<CloudDispatchRecord>& record,
                                         const std::vector<CostRecord>& costs) {
    // A graded run ran whatever its record holds.
    return std::string("the run finished but its output failed the automatic check; ") +
           (costRecorded(record, costs) ? kCostRecorded : "the attempt is recorded");
}

std::string Display::rungFailureMessage(const std::vector<CloseoutZember::RungRecord>& rungs,
                                        const std::vector<CostRecord>& costs) {
    if (rungs.empty()) return "the run could not be sent to Claude; nothing was launched";
    if (const auto* failed = std::get_if<CloseoutZember::DispatchFailed>(&rungs.back().outcome)) {
        return dispatchFailureMessage(failed->failure, costs);
    }
    return checksFailedMessage(rungs.back().dispatchRecord, costs);
}

Display Display::build(const CloseoutValve::Outcome& outcome,
                       std::optional<double> offeredEstimateUSD, bool isCashState,
                       std::optional<std::int64_t> offeredEstimateTokens) {
    if (const auto* failed = std::get_if<CloseoutZember::Failed>(&outcome.zemberOutcome)) {
        return failure(CloudFailureCause::withCause(
            rungFailureMessage(failed->rungs, outcome.costRecords), causeOfLastRung(failed->rungs)));
    }
    if (const auto* invalid = std::get_if<CloseoutZember::InvalidPacket>(&outcome.zemberOutcome)) {
        return failure(dispatchFailureMessage(invalid->failure, outcome.costRecords));
    }
    return fromCostRecords(outcome.costRecords, isCashState, offeredEstimateUSD,
                           offeredEstimateTokens);
}

std::vector<CloudDispatchRecord> Display::lastRunDispatchRecords(
    const std::vector<CloudDispatchRecord>& records) {
    if (records.empty()) return {};
    auto first = records.end() - 1;
    while (first != records.begin()) {
        const auto up = nextTierUpModelId((first - 1)->requestedModel);
        if (!up || *up != first->requestedModel) break;
        --first;
    }
    return {first, records.end()};
}

Display Display::buildFinishFace(const CloseoutStoreState& store, bool isCashState) {
    const std::vector<CostRecord> costs = store.costRecords.value_or(std::vector<CostRecord>{});
    // A run that failed is never shown as a finish, however its records were priced; nor is
    // one whose handoff failed the checks.
    if (!store.dispatchRecords.empty() && store.dispatchRecords.back().dispatchFailed) {
        const CloudDispatchRecord& last = store.dispatchRecords.back();
        CloudDispatchFailure failed;
        failed.kind = recordedFailureKind(last);
        failed.record = last;
        return failure(CloudFailureCause::withCause(dispatchFailureMessage(failed, costs),
                                                    CloudFailureCause::of(last)));
    }
    if (!store.dispatchRecords.empty() && store.dispatchRecords.back().checksPassed == false) {
        return failure(checksFailedMessage(store.dispatchRecords.back(), costs));
    }
    const std::size_t pricingFailures = store.pricingFailures ? store.pricingFailures->size() : 0;
    const bool anyRunSession =
        std::any_of(store.dispatchRecords.begin(), store.dispatchRecords.end(),
                    [](const CloudDispatchRecord& r) { return r.sessionId.has_value(); });
    if (costs.empty()) {
        if (pricingFailures == 0 && !anyRunSession) return Display{};
        return failure(kNotPriced);
    }
    std::set<std::string> runSessions;
    for (const auto& record : lastRunDispatchRecords(store.dispatchRecords)) {
        if (record.sessionId) runSessions.insert(*record.sessionId);
    }
    std::vector<CostRecord> kept;
    if (runSessions.empty()) {
        kept.push_back(costs.back());
    } else {
        for (const CostRecord& cost : costs) {
            if (cost.session_id && runSessions.contains(*cost.session_id)) kept.push_back(cost);
        }
    }
    return fromCostRecords(kept, isCashState, std::nullopt, std::nullopt);
}

namespace {

// Why the model failed, as the desk says it.
std::string failureWords(CloseoutFailureKind kind, const std::optional<std::string>& cause) {
    switch (kind) {
        case CloseoutFailureKind::refusal:
            return "it declined";
        case CloseoutFailureKind::exceededContextWindowSizeAtFloor:
            return "too long for its context";
        case CloseoutFailureKind::other:
            break;
    }
    if (cause && isTimedOutReason(*cause)) return "it timed out";
    return "it answered with an error";
}

// An answer the server stopped for its length before the model's context was full.
bool wasCutShort(const std::optional<std::string>& cause) {
    return cause && isCutShortReason(*cause);
}

// What of the handoff failed.
std::string handoffStep(const CloseoutGenerationFailure& failure) {
    return failure.reason == CloseoutGenerationFailure::kPartWithoutHandoff
               ? "write all of its handoff"
               : "write its handoff";
}

// What of the handoff failed and why; the store's reasons are the engine's, not the desk's.
std::string handoffFailureWords(const CloseoutGenerationFailure& failure) {
    const std::string why = failureWords(failure.kind, failure.cause);
    if (failure.reason == CloseoutGenerationFailure::kPartWithoutHandoff) {
        return handoffStep(failure) + " (" + why + " on a part of it)";
    }
    if (failure.reason == CloseoutGenerationFailure::kNoDocument || failure.cause) {
        return handoffStep(failure) + " (" + why + ")";
    }
    // A summary to write from was missing, or an older store kept no more than the reason.
    return handoffStep(failure);
}

// The failures the chat's text and summary met, as their records tell them: the pieces the
// model could not summarize and the combinations it could not make whose answers the server cut
// short; the combinations too long for the local model's context, that filled the context it
// reported, which preparing again at that size cannot change; and the others, with the kind the
// first of them failed with (a node without a record, in an older store, failed with an error;
// one too long for a context it did not fill, or that nothing told, is retried by the next
// prepare, as the others are).
struct FailedText {
    std::int64_t piecesCutShort = 0;
    std::int64_t otherPieces = 0;
    const CloseoutChunkFailure* firstOtherPiece = nullptr;
    std::int64_t combinesCutShort = 0;
    std::int64_t tooLong = 0;
    std::int64_t otherCombines = 0;
    CloseoutFailureKind firstOtherCombineKind = CloseoutFailureKind::other;

    std::int64_t combines() const { return combinesCutShort + tooLong + otherCombines; }
};

FailedText failedText(const CloseoutStoreState& state) {
    FailedText failed;
    for (const CloseoutChunkFailure& piece : state.failures) {
        if (wasCutShort(piece.cause)) {
            ++failed.piecesCutShort;
        } else if (failed.otherPieces++ == 0) {
            failed.firstOtherPiece = &piece;
        }
    }
    for (std::size_t level = 0; level < state.tree.levels.size(); ++level) {
        const auto& nodes = state.tree.levels[level].nodes;
        for (std::size_t position = 0; position < nodes.size(); ++position) {
            if (!nodes[position].degraded) continue;
            const CloseoutReduceFailure* record = state.reduceFailureOf(level, position);
            if (record != nullptr && record->filledTheReportedContext()) {
                ++failed.tooLong;
            } else if (record != nullptr && wasCutShort(record->cause)) {
                ++failed.combinesCutShort;
            } else if (failed.otherCombines++ == 0 && record != nullptr) {
                failed.firstOtherCombineKind = record->kind;
            }
        }
    }
    return failed;
}

std::string partsWord(std::int64_t count) {
    return count == 1 ? "part" : "parts";
}

std::string itOrThem(std::int64_t count) {
    return count == 1 ? "it" : "them";
}

constexpr const char* kGapLead = "this chat isn't fully prepared: ";
constexpr const char* kModelCouldNot = "the local model couldn't ";
constexpr const char* kAnswersCutShort =
    "the local model's answers were cut short, so it couldn't ";

std::string summarizeStep(std::int64_t pieces) {
    return fmt::format("summarize {} {} of it", pieces, partsWord(pieces));
}

std::string combineStep(std::int64_t combines) {
    return fmt::format("combine {} {} of its summary", combines, partsWord(combines));
}

// Pieces of the chat's text the model could not summarize and combinations of their summaries
// it could not make, each with why; preparing again retries them.
std::optional<std::string> retriedFailuresSentence(const FailedText& failed) {
    std::vector<std::string> steps;
    if (failed.otherPieces > 0) {
        const CloseoutChunkFailure& first = *failed.firstOtherPiece;
        steps.push_back(summarizeStep(failed.otherPieces) + " (" +
                        failureWords(first.kind, first.cause) + ")");
    }
    if (failed.otherCombines > 0) {
        steps.push_back(combineStep(failed.otherCombines) + " (" +
                        failureWords(failed.firstOtherCombineKind, std::nullopt) + ")");
    }
    if (steps.empty()) return std::nullopt;
    return fmt::format("{}{}. preparing again retries {}.", kModelCouldNot,
                       text::join(steps, " or "),
                       itOrThem(failed.otherPieces + failed.otherCombines));
}

// Pieces and combinations whose answers the server cut short: no matter of the context, so
// preparing again retries them as it does any failure.
std::optional<std::string> cutShortSentence(const FailedText& failed) {
    std::vector<std::string> steps;
    if (failed.piecesCutShort > 0) steps.push_back(summarizeStep(failed.piecesCutShort));
    if (failed.combinesCutShort > 0) steps.push_back(combineStep(failed.combinesCutShort));
    if (steps.empty()) return std::nullopt;
    return fmt::format("{}{}. preparing again retries {}.", kAnswersCutShort,
                       text::join(steps, " or "),
                       itOrThem(failed.piecesCutShort + failed.combinesCutShort));
}

// Combinations too long for the local model's context: preparing again at that size cannot
// make them, so the context is what the line blames.
std::optional<std::string> contextTooSmallSentence(const FailedText& failed) {
    if (failed.tooLong == 0) return std::nullopt;
    return fmt::format(
        "the local model's context is too small for this chat, so it couldn't combine {} {} of "
        "its summary. preparing again retries {} once the context is larger.",
        failed.tooLong, partsWord(failed.tooLong), itOrThem(failed.tooLong));
}

// What failed in the chat's text and its summary: the failures a prepare retries, those whose
// answers were cut short, then those only a larger context can mend.
std::string failedTextLine(const FailedText& failed) {
    std::vector<std::string> sentences;
    for (auto sentence : {retriedFailuresSentence(failed), cutShortSentence(failed),
                          contextTooSmallSentence(failed)}) {
        if (sentence) sentences.push_back(std::move(*sentence));
    }
    return kGapLead + text::join(sentences, " ");
}

}  // namespace

std::optional<std::string> DeskPreparationGap::line(const CloseoutStoreState& state) {
    // Said before the handoff's own failures, which joined texts in its summary may have caused,
    // and with the pieces that failed beside them.
    const FailedText failed = failedText(state);
    if (failed.combines() > 0) return failedTextLine(failed);
    if (state.bakeFailedChecksAtTail()) {
        return fmt::format(
            "{}{}write a handoff that passes its checks. preparing again retries it.", kGapLead,
            kModelCouldNot);
    }
    if (!state.failures.empty()) return failedTextLine(failed);
    if (state.handoffFailedAtTail()) {
        const CloseoutGenerationFailure& handoff = state.generationFailures.back();
        if (wasCutShort(handoff.cause)) {
            return fmt::format("{}{}{}. preparing again retries it.", kGapLead, kAnswersCutShort,
                               handoffStep(handoff));
        }
        return fmt::format("{}{}{}. preparing again retries it.", kGapLead, kModelCouldNot,
                           handoffFailureWords(handoff));
    }
    return std::nullopt;
}

std::optional<DeskPrepareStatusLine> DeskPrepareStatusLine::build(
    const DeskPromptDisplay& promptState, const std::vector<DeskRow>& listedRows,
    DeskTier1Availability availability) {
    switch (promptState.kind) {
        case DeskPromptDisplay::Kind::warming:
        case DeskPromptDisplay::Kind::ready:
            return std::nullopt;
        case DeskPromptDisplay::Kind::quiet:
            return DeskPrepareStatusLine{Kind::tooSmall};
        case DeskPromptDisplay::Kind::absent:
            break;
    }
    if (availability == DeskTier1Availability::unavailable) {
        return DeskPrepareStatusLine{Kind::tier1Unavailable};
    }
    const auto ready = std::count_if(listedRows.begin(), listedRows.end(), [](const DeskRow& row) {
        return row.promptState.kind == DeskPromptDisplay::Kind::ready;
    });
    return DeskPrepareStatusLine{Kind::notStarted, static_cast<std::int64_t>(ready),
                                 static_cast<std::int64_t>(listedRows.size())};
}

std::string DeskPrepareStatusLine::text() const {
    switch (kind) {
        case Kind::notStarted:
            return fmt::format(
                "your computer has prepared {} of {} chats. this one isn't started yet.",
                readyCount, total);
        case Kind::tooSmall:
            return "this chat is small. nothing needs preparing yet.";
        case Kind::tier1Unavailable:
            return "The local model isn't available on this computer, so chats aren't prepared "
                   "automatically.";
    }
    return "";
}

}  // namespace tolvin::desk
