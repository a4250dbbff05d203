/*
 * Builds a row's context menu from the facts gathered about it, as three groups in a fixed order:
 * naming, closeout, files. The outer groups have constant titles, with isHidden choosing between
 * hide and unhide. The middle one comes from moneyItems, which words the chat's closeout state
 * once and uses that word as the reason in the title of an item it disables. Nothing is kept
 * between calls, and the row argument is not read.
 */
#include "app/desk/desk_row_menu.h"

#include <fmt/format.h>

namespace tolvin::desk::DeskRowMenu {
namespace {

std::string stateWord(const DeskPromptDisplay& promptState) {
    switch (promptState.kind) {
        case DeskPromptDisplay::Kind::warming:
            return fmt::format("warming {}%", promptState.percent);
        case DeskPromptDisplay::Kind::absent:
            return "not started";
        case DeskPromptDisplay::Kind::quiet:
            return "quiet";
        case DeskPromptDisplay::Kind::ready:
            return "ready";
    }
    return "not started";
}

// All five conditions must hold, and the label test among them is what makes reading the label
// below valid. At 40 percent with a finish already running, the title is "finish faster (warming
// 40%)", disabled.
DeskRowMenuItem finishItem(const Inputs& inputs, const std::string& word) {
    const bool enabled = inputs.promptState.isWarming() && !inputs.finishNowHasOutcome &&
                         !inputs.finishNowRunning && inputs.finishNowButtonLabel &&
                         inputs.finishNowRendersValve;
    if (!enabled) return {DeskRowMenuAction::finishNow, "finish faster (" + word + ")", false};
    std::string title = *inputs.finishNowButtonLabel;
    if (inputs.finishNowEstimateClause) title += " " + *inputs.finishNowEstimateClause;
    return {DeskRowMenuAction::finishNow, title, true};
}

std::vector<DeskRowMenuItem> moneyItems(const Inputs& inputs) {
    const std::string word = stateWord(inputs.promptState);
    // A prompt must exist in either case; a paid handoff on offer only replaces the need for the
    // ready state, so a chat still warming can be resumed too.
    const bool resumable = inputs.readyPromptAvailable &&
                           (inputs.promptState.kind == DeskPromptDisplay::Kind::ready ||
                            inputs.paidHandoffOffered);
    const std::string why = resumable ? "" : " (" + word + ")";
    return {
        finishItem(inputs, word),
        {DeskRowMenuAction::startFreshChat, "start fresh chat in a terminal" + why, resumable},
        {DeskRowMenuAction::copyPrompt, "copy prompt" + why, resumable},
    };
}

}  // namespace

std::vector<DeskRowMenuGroup> groups(const DeskRow&, const Inputs& inputs) {
    DeskRowMenuGroup names{{
        {DeskRowMenuAction::rename, "rename", true},
        inputs.isHidden ? DeskRowMenuItem{DeskRowMenuAction::unhide, "unhide", true}
                        : DeskRowMenuItem{DeskRowMenuAction::hide, "hide", true},
    }};
    DeskRowMenuGroup files{{
        {DeskRowMenuAction::revealTranscript, "reveal transcript in the file manager", true},
        {DeskRowMenuAction::openProjectFolder, "open project folder", true},
        {DeskRowMenuAction::copyResumeCommand, "copy resume command", true},
        {DeskRowMenuAction::copyCostSummary, "copy cost summary", true},
    }};
    return {names, DeskRowMenuGroup{moneyItems(inputs)}, files};
}

}  // namespace tolvin::desk::DeskRowMenu
