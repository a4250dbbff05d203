#pragma once

// The model of a row's context menu: three groups of items, every item always present, those
// that cannot be chosen now disabled with the reason in their title.

#include <optional>
#include <string>
#include <vector>

#include "app/desk/desk_row.h"

namespace tolvin::desk {

enum class DeskRowMenuAction {
    rename,
    hide,
    unhide,
    finishNow,
    startFreshChat,
    copyPrompt,
    revealTranscript,
    openProjectFolder,
    copyResumeCommand,
    copyCostSummary,
};

struct DeskRowMenuItem {
    DeskRowMenuAction action;
    std::string title;
    bool enabled = false;
    bool operator==(const DeskRowMenuItem&) const = default;
};

struct DeskRowMenuGroup {
    std::vector<DeskRowMenuItem> items;
    bool operator==(const DeskRowMenuGroup&) const = default;
};

namespace DeskRowMenu {

// The facts about one row that the menu depends on, gathered by the view model.
struct Inputs {
    bool isHidden = false;
    DeskPromptDisplay promptState;
    std::optional<std::string> finishNowButtonLabel;     // none: chats stay on the computer
    std::optional<std::string> finishNowEstimateClause;  // "· $0.42 estimate"
    bool finishNowRendersValve = false;
    bool readyPromptAvailable = false;
    // A paid cloud handoff is on offer, also after the chat went on past it.
    bool paidHandoffOffered = false;
    bool finishNowHasOutcome = false;
    // The chat's finish is running: no second one is offered beside it.
    bool finishNowRunning = false;
    bool operator==(const Inputs&) const = default;
};

std::vector<DeskRowMenuGroup> groups(const DeskRow& row, const Inputs& inputs);

}  // namespace DeskRowMenu

}  // namespace tolvin::desk
