// What the desk's views ask the view model for: the reader's window, the texts drawn from a
// chat's closeout store, the lines of the preparation and finish blocks, the row menu's
// inputs, and the actions that copy, start a fresh chat or open the file manager.

#include <algorithm>

#include "app/desk/desk_closeout_store_read.h"
#include "app/desk/desk_offer_estimate.h"
#include "app/desk/desk_paid_handoff.h"
#include "app/desk/desk_session_locator.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_wording.h"
#include "closeout/cloud/cost_record_merger.h"
#include "closeout/store/closeout_store.h"
#include "closeout/store/cloud_run_folder.h"
#include "closeout/store/cloud_run_owner.h"
#include "daemon/signals/closeout_pace_store.h"
#include "daemon/signals/session_signals.h"

namespace tolvin::desk {

std::int64_t DeskViewModel::readWindow(const std::string& sessionId) const {
    const auto window = readWindowBytes_.find(sessionId);
    return window == readWindowBytes_.end() ? kInitialReadWindow : window->second;
}

void DeskViewModel::readEarlier(const std::string& sessionId) {
    readWindowBytes_.insert_or_assign(
        sessionId, std::min(readWindow(sessionId) + kReadEarlierStep, kLargestReadWindow));
    publish();
}

DeskChatRead DeskViewModel::chatRead(const std::string& sessionId) const {
    const auto path = transcriptPathFor(sessionId);
    if (!path) return DeskChatRead::missing();
    return DeskTranscriptReader::readChat(*path, readWindow(sessionId));
}

std::optional<std::string> DeskViewModel::digestText(const std::string& sessionId) const {
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    // A handoff that no longer covers the whole transcript is still the best digest there is.
    if (!state || !state->bakedArtifact || state->bakedArtifact->document.handoff.empty()) {
        return std::nullopt;
    }
    return state->bakedArtifact->document.handoff;
}

std::vector<std::string> DeskViewModel::summaryBullets(const std::string& sessionId) const {
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    return DeskSummaryBullets::build(state.get());
}

std::optional<DeskReadyPrompt::TranscriptNow> DeskViewModel::transcriptNow(
    const std::string& sessionId) const {
    auto path = transcriptPathFor(sessionId);
    if (!path) return std::nullopt;
    const auto attributes = d_.fm->attributes(*path);
    if (!attributes) return std::nullopt;
    return DeskReadyPrompt::TranscriptNow{std::move(*path), attributes->size};
}

namespace {

std::optional<std::int64_t> sizeOf(const std::optional<DeskReadyPrompt::TranscriptNow>& now) {
    if (!now) return std::nullopt;
    return now->size;
}

}  // namespace

std::optional<std::string> DeskViewModel::readyPromptText(const std::string& sessionId) const {
    return DeskReadyPrompt::build(sessionId, d_.storeBase, *d_.fm, transcriptNow(sessionId));
}

bool DeskViewModel::finishedInCloud(const std::string& sessionId) const {
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    return state && state->cloudHandoffIsCurrent(sizeOf(transcriptNow(sessionId)));
}

bool DeskViewModel::paidHandoffOffered(const std::string& sessionId) const {
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    return state && state->cloudHandoffInForce() != nullptr;
}

std::optional<std::string> DeskViewModel::paidHandoffAfterLine(const std::string& sessionId) const {
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    const CloseoutBakedArtifact* cloud = state ? state->cloudHandoffInForce() : nullptr;
    const auto size = sizeOf(transcriptNow(sessionId));
    if (cloud == nullptr || !size || *size <= cloud->sourceTailOffset) return std::nullopt;
    return DeskPaidHandoff::afterLine(*size - cloud->sourceTailOffset);
}

std::optional<std::string> DeskViewModel::notFullyPreparedLine(const std::string& sessionId) const {
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    if (!state) return std::nullopt;
    return DeskPreparationGap::line(*state);
}

std::optional<DeskValveOutcomeDisplay> DeskViewModel::finishFaceDisplay(
    const std::string& sessionId) const {
    const auto read = DeskCloseoutStoreRead::read(sessionId, d_.storeBase, *d_.fm);
    switch (read.kind) {
        case DeskCloseoutStoreRead::Result::Kind::absent:
            return DeskValveOutcomeDisplay{};
        case DeskCloseoutStoreRead::Result::Kind::corrupt:
            return std::nullopt;
        case DeskCloseoutStoreRead::Result::Kind::present:
            break;
    }
    auto face = DeskValveOutcomeDisplay::buildFinishFace(*read.state, isCashState());
    // "finished with the local model" only of a handoff this computer made for the text so far,
    // with nothing that failed on the way holding the chat back.
    if (face.kind == DeskValveOutcomeDisplay::Kind::free &&
        (!read.state->hasCurrentBake() || read.state->isHeldBackByFailures())) {
        return std::nullopt;
    }
    return face;
}

bool DeskViewModel::primerReachedReady(const std::string& sessionId) const {
    const auto outcome = primerOutcomes_.find(sessionId);
    if (outcome == primerOutcomes_.end() ||
        outcome->second.kind != CloseoutPrimer::Outcome::Kind::advanced ||
        !outcome->second.readiness ||
        outcome->second.readiness->kind != DaemonPromptState::Kind::ready) {
        return false;
    }
    // A chat that has grown past what the prepare reached is warming again.
    const auto state = DeskCloseoutStoreRead::load(sessionId, d_.storeBase, *d_.fm);
    const auto transcript = transcriptNow(sessionId);
    if (!state || !transcript) return false;
    const auto now = PromptStateDerivation::derive(
        transcript->size, state->tailOffset, state->isDirty() || state->isHeldBackByFailures(),
        PromptStateDerivation::provisionalSizeFloorBytes,
        PromptStateDerivation::provisionalChunkBudgetBytes, std::nullopt);
    if (now.kind == DaemonPromptState::Kind::warming) return false;
    return DeskReadyPrompt::build(*state, transcript).has_value();
}

std::optional<std::string> DeskViewModel::preparingLabel(const std::string& sessionId) const {
    if (!preparingSessionIds_.contains(sessionId)) return std::nullopt;
    return "preparing on your computer...";
}

std::optional<std::string> DeskViewModel::prepareFailureLine(const std::string& sessionId) const {
    if (!prepareFailedSessionIds_.contains(sessionId)) return std::nullopt;
    return "preparation couldn't start";
}

std::optional<std::string> DeskViewModel::primerUnavailableLine(
    const std::string& sessionId) const {
    const auto outcome = primerOutcomes_.find(sessionId);
    if (outcome == primerOutcomes_.end() ||
        outcome->second.kind != CloseoutPrimer::Outcome::Kind::unavailable) {
        return std::nullopt;
    }
    return "The local model isn't available on this computer, so chats aren't prepared "
           "automatically.";
}

std::optional<std::string> DeskViewModel::primerBailLine(const std::string& sessionId) const {
    const auto outcome = primerOutcomes_.find(sessionId);
    if (outcome == primerOutcomes_.end() ||
        outcome->second.kind != CloseoutPrimer::Outcome::Kind::advanced) {
        return std::nullopt;
    }
    const auto& readiness = outcome->second.readiness;
    if (readiness && readiness->kind == DaemonPromptState::Kind::ready) return std::nullopt;
    return "your computer couldn't finish preparing this chat.";
}

bool DeskViewModel::prepareButtonRenders() const {
    return tier1Availability_ == DeskTier1Availability::available;
}

std::optional<std::string> DeskViewModel::prepareStatusLine(const DeskRow& row) const {
    const auto status =
        DeskPrepareStatusLine::build(row.promptState, visibleRows(), tier1Availability_);
    if (!status) return std::nullopt;
    return status->text();
}

std::optional<std::string> DeskViewModel::prepareTimingLine(const DeskRow& row) const {
    if (row.promptState.kind != DeskPromptDisplay::Kind::absent) return std::nullopt;
    const auto pace = CloseoutPaceStore::measuredBytesPerSecond(d_.storeBase);
    if (!pace) return std::nullopt;
    const auto found = locate(row.sessionId);
    if (!found) return std::nullopt;
    const auto attributes = d_.fm->attributes(found->transcriptPath);
    if (!attributes) return std::nullopt;
    // Nothing of a chat without a store has been read yet: the whole file remains.
    const auto seconds = DeskTimeWording::seconds(attributes->size, *pace);
    if (!seconds) return std::nullopt;
    return DeskTimeWording::absentPrepareLine(*seconds);
}

std::optional<std::string> DeskViewModel::finishNowQuietLine() const {
    if (currentPin() != CloseoutZember::CloudPin::appleIntelligenceOnly) return std::nullopt;
    return "your settings keep this chat on your computer.";
}

std::optional<std::string> DeskViewModel::finishNowButtonLabel() const {
    const auto name = modelName(currentPin());
    if (!name) return std::nullopt;
    return "finish faster with " + *name;
}

std::optional<std::string> DeskViewModel::finishingElsewhereModelName(
    const std::string& sessionId) const {
    const auto found = CloudRunFolder::find(d_.storeBase, sessionId);
    if (!found ||
        !(CloudRunOwner::finishingElsewhere(found->run) || CloudRunOwner::leftGoing(found->run))) {
        return std::nullopt;
    }
    const std::string& launched = found->run.record.requestedModel;
    return CostRecordMerger::tier(launched).value_or(launched);
}

std::optional<std::string> DeskViewModel::runningLabel(const std::string& sessionId) const {
    const auto name = dispatchingModelName_.find(sessionId);
    if (name != dispatchingModelName_.end()) return "finishing with " + name->second + "...";
    if (const auto elsewhere = finishingElsewhereModelName(sessionId)) {
        return "finishing with " + *elsewhere + "...";
    }
    return std::nullopt;
}

std::optional<DeskValveOutcomeDisplay> DeskViewModel::outcomeDisplay(
    const std::string& sessionId) const {
    const auto outcome = lastValveOutcome_.find(sessionId);
    if (outcome == lastValveOutcome_.end()) return std::nullopt;
    const auto usd = lastValveOfferEstimateUSD_.find(sessionId);
    const auto tokens = lastValveOfferEstimateTokens_.find(sessionId);
    return DeskValveOutcomeDisplay::build(
        outcome->second,
        usd == lastValveOfferEstimateUSD_.end() ? std::nullopt : std::optional(usd->second),
        isCashState(),
        tokens == lastValveOfferEstimateTokens_.end() ? std::nullopt
                                                      : std::optional(tokens->second));
}

bool DeskViewModel::isCashState() const {
    return d_.isCashStateProvider && d_.isCashStateProvider();
}

DeskRowMenu::Inputs DeskViewModel::rowMenuInputs(const DeskRow& row) const {
    const bool cash = isCashState();
    const auto usd = offerEstimateUSD(row.sessionId);
    // A user who pays per use sees dollars: the token estimate is not worth its reads.
    const auto tokens = cash ? std::nullopt : offerEstimateTokens(row.sessionId);
    const auto display = DeskOfferEstimateDisplay::make(usd, cash, tokens);
    DeskRowMenu::Inputs inputs;
    inputs.isHidden = isHidden(row.sessionId);
    // A cloud finish is seen here at once, before the feed catches up with it.
    inputs.promptState =
        finishedInCloud(row.sessionId) ? DeskPromptDisplay::ready() : row.promptState;
    inputs.finishNowButtonLabel = finishNowButtonLabel();
    inputs.finishNowEstimateClause = display.clauseText();
    inputs.finishNowRendersValve = display.rendersValve();
    inputs.readyPromptAvailable = readyPromptText(row.sessionId).has_value();
    inputs.paidHandoffOffered = paidHandoffOffered(row.sessionId);
    inputs.finishNowHasOutcome = outcomeDisplay(row.sessionId).has_value();
    inputs.finishNowRunning = dispatchingSessionIds_.contains(row.sessionId) ||
                              finishingElsewhereModelName(row.sessionId).has_value();
    return inputs;
}

bool DeskViewModel::copyPrompt(const std::string& sessionId) {
    const auto prompt = readyPromptText(sessionId);
    if (!prompt) return false;
    d_.pasteboard->setString(*prompt);
    lastCopiedSessionId_ = sessionId;
    publish();
    return true;
}

bool DeskViewModel::copyResumeCommand(const std::string& sessionId) {
    d_.pasteboard->setString(DeskRowActionText::resumeCommand(sessionId));
    return true;
}

bool DeskViewModel::copyCostSummary(const std::string& sessionId) {
    for (const DeskRow& row : rows()) {
        if (row.sessionId != sessionId) continue;
        d_.pasteboard->setString(DeskRowActionText::costSummary(row, isCashState()));
        return true;
    }
    return false;
}

std::optional<TerminalLaunchOutcome> DeskViewModel::startFreshChat(
    const std::string& sessionId, const std::string& claudeExecutable) {
    const auto found = locate(sessionId);
    if (!found) return std::nullopt;
    const auto prompt = readyPromptText(sessionId);
    if (!prompt) return std::nullopt;
    const auto outcome = d_.terminalLauncher->launch(
        FreshChatCommand::build(*prompt, claudeExecutable), found->repoRoot);
    freshChatOutcomes_.insert_or_assign(sessionId, outcome);
    publish();
    return outcome;
}

std::optional<std::string> DeskViewModel::freshChatFailureLine(const std::string& sessionId) const {
    const auto outcome = freshChatOutcomes_.find(sessionId);
    if (outcome == freshChatOutcomes_.end()) return std::nullopt;
    switch (outcome->second) {
        case TerminalLaunchOutcome::started:
            return std::nullopt;
        case TerminalLaunchOutcome::noTerminalFound:
            return "no terminal was found. set TERMINAL to the one you use.";
        case TerminalLaunchOutcome::failedToStart:
            return "the terminal couldn't be started.";
    }
    return std::nullopt;
}

DeskFileRevealing::Failed DeskViewModel::fileRevealFailed(std::string line) {
    if (fileRevealFailure_) {
        fileRevealFailure_.reset();
        publish();
    }
    return [mainThread = d_.mainThread, alive = std::weak_ptr<bool>(alive_), self = this,
            line = std::move(line)] {
        mainThread([alive, self, line] {
            const auto living = alive.lock();
            if (!living || !*living) return;
            self->fileRevealFailure_ = line;
            self->publish();
        });
    };
}

void DeskViewModel::revealTranscriptInFileManager(const std::string& sessionId) {
    const auto path = transcriptPathFor(sessionId);
    if (!path) return;
    d_.fileReveal->revealInFileManager(
        *path, fileRevealFailed("no file manager answered, so the transcript couldn't be shown."));
}

void DeskViewModel::openProjectFolder(const std::string& sessionId) {
    const auto found = locate(sessionId);
    if (!found) return;
    d_.fileReveal->openFolder(
        found->repoRoot,
        fileRevealFailed("no file manager answered, so the project folder couldn't be opened."));
}

}  // namespace tolvin::desk
