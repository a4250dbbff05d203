#include "app/desk/desk_detail_faces.h"

#include "app/desk/desk_offer_estimate.h"
#include "app/desk/desk_transcript_reader.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_wording.h"
#include "base/text/display_text.h"
#include "base/text/text.h"

namespace tolvin::desk {
namespace {

void fillReady(DeskPromptFace& face, const DeskViewModel& vm, const DeskRow& row) {
    face.readyPrompt = vm.readyPromptText(row.sessionId);
    if (face.readyPrompt) face.finishFace = vm.finishFaceDisplay(row.sessionId);
    face.paidHandoffAfter = vm.paidHandoffAfterLine(row.sessionId);
}

void fillValve(DeskPromptFace& face, const DeskViewModel& vm, const DeskRow& row) {
    using Valve = DeskPromptFace::Valve;
    if (const auto line = vm.finishNowQuietLine()) {
        face.valve = Valve::keptLocal;
        face.valveText = *line;
    } else if (const auto running = vm.runningLabel(row.sessionId)) {
        face.valve = Valve::running;
        face.valveText = *running;
    } else if (auto outcome = vm.outcomeDisplay(row.sessionId)) {
        face.valve = Valve::outcome;
        face.outcome = std::move(outcome);
    } else if (const auto title = vm.finishNowButtonLabel()) {
        const bool cash = vm.isCashState();
        const auto tokens = cash ? std::nullopt : vm.offerEstimateTokens(row.sessionId);
        const auto offer =
            DeskOfferEstimateDisplay::make(vm.offerEstimateUSD(row.sessionId), cash, tokens);
        if (offer.rendersValve()) {
            face.valve = Valve::finishButton;
            face.valveText = *title;
            face.finishClause = offer.clauseText();
        }
    }
}

void fillPrepare(DeskPromptFace& face, const DeskViewModel& vm, const DeskRow& row) {
    const std::string& id = row.sessionId;
    const auto add = [&face](const std::optional<std::string>& text, bool large) {
        if (text) face.prepareLines.push_back({*text, large});
    };
    if (const auto running = vm.preparingLabel(id)) {
        add(running, true);
    } else if (const auto failed = vm.prepareFailureLine(id)) {
        add(failed, true);
    } else if (const auto unavailable = vm.primerUnavailableLine(id)) {
        add(unavailable, false);
    } else {
        // After a prepare that failed, what failed, never "isn't started yet".
        const auto bail = vm.primerBailLine(id);
        add(bail, true);
        if (const auto gap = vm.notFullyPreparedLine(id)) {
            add(gap, false);
        } else if (!bail) {
            add(vm.prepareStatusLine(row), false);
            add(vm.prepareTimingLine(row), false);
        }
        face.prepareButton = vm.prepareButtonRenders();
        face.checksAvailability = true;
    }
}

// Background passes leave the end of a mostly tool-output chat unmapped, so a warming chat
// offers the prepare that finishes it: the running line while it runs, the bail sentence when
// it stopped early, and the button.
void fillWarmingPrepare(DeskPromptFace& face, const DeskViewModel& vm, const DeskRow& row) {
    const std::string& id = row.sessionId;
    if (const auto running = vm.preparingLabel(id)) {
        face.prepareLines.push_back({*running, true});
        return;
    }
    if (const auto bail = vm.primerBailLine(id)) face.prepareLines.push_back({*bail, true});
    if (const auto gap = vm.notFullyPreparedLine(id)) {
        face.prepareLines.push_back({*gap, false});
        // Failures hold the chat back, not text left to map: the time to map it says nothing.
        face.estimateSeconds.reset();
    }
    face.prepareButton = vm.prepareButtonRenders();
    face.checksAvailability = true;
}

}  // namespace

DeskDetailHeadFace DeskDetailHeadFace::of(const DeskRow& row, const DeskChatRead& read,
                                          std::vector<std::string> summaryBullets, double now) {
    DeskDetailHeadFace face;
    face.light = row.light;
    if (row.name && !row.name->empty()) face.title = text::replaceControlsKeepingMarks(*row.name);
    face.identity = text::replaceControlsKeepingMarks(
        DeskIdentityLine::secondLine(row.name, row.project, row.lastActivity, now));
    face.details =
        DeskDetailsBlock::rows(row, read.lastPromptText, read.lastUserTurnTimestampISO, now);
    face.summaryBullets = std::move(summaryBullets);
    face.stateSentence = DeskStateLine::text(row);
    face.figure = DeskDetailTexts::figure(row);
    face.nudge = DeskDetailTexts::nudge(row);
    return face;
}

DeskPromptFace DeskPromptFace::of(const DeskViewModel& vm, const DeskRow& row, bool copiedWashing) {
    DeskPromptFace face;
    const auto& state = row.promptState;
    // A prepare that reached ready shows its prompt before the feed catches up; a chat a cloud
    // finish closed shows that handoff, however far on-device preparation got, and still offers
    // it once the chat has gone on.
    if (state.kind == DeskPromptDisplay::Kind::ready || vm.primerReachedReady(row.sessionId) ||
        vm.paidHandoffOffered(row.sessionId)) {
        face.block = Block::ready;
        face.copiedWashing = copiedWashing;
        fillReady(face, vm, row);
    } else if (state.isWarming()) {
        face.block = Block::warming;
        face.percent = state.percent;
        face.estimateSeconds = state.estimateSeconds;
        fillValve(face, vm, row);
        fillWarmingPrepare(face, vm, row);
    } else {
        face.block = Block::prepare;
        fillPrepare(face, vm, row);
    }
    return face;
}

}  // namespace tolvin::desk
