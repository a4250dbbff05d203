#pragma once

// What the detail pane draws of the selected chat, gathered into values: the head (title,
// identity, details, summary, state sentence, figure, nudge) and the closeout section. The pane
// rebuilds a part only when its face differs from the one it shows, so that a feed which
// changes nothing there leaves the prompt's scroll position and any selected text alone.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/desk/desk_closeout_store_read.h"
#include "app/desk/desk_outcome_display.h"
#include "app/desk/desk_row.h"
#include "app/desk/desk_view_texts.h"

namespace tolvin::desk {

class DeskViewModel;
struct DeskChatRead;

struct DeskDetailHeadFace {
    DeskRowLight light = DeskRowLight::quiet;
    std::optional<std::string> title;  // present and not empty, its controls made harmless
    std::string identity;
    std::vector<DeskDetailRow> details;
    std::vector<std::string> summaryBullets;
    std::string stateSentence;
    DeskDetailTexts::Figure figure;
    std::optional<std::string> nudge;
    bool operator==(const DeskDetailHeadFace&) const = default;

    static DeskDetailHeadFace of(const DeskRow& row, const DeskChatRead& read,
                                 std::vector<std::string> summaryBullets, double now);
};

struct DeskPromptFace {
    // Ready: the prompt and its buttons. Warming: the progress, the prepare and the cloud finish.
    // Prepare:
    // preparing the chat on this computer.
    enum class Block { ready, warming, prepare };
    // What stands under the warming progress, the first that applies.
    enum class Valve { none, keptLocal, running, outcome, finishButton };
    struct Line {
        std::string text;
        bool large = false;  // 13 rather than 11
        bool operator==(const Line&) const = default;
    };

    Block block = Block::prepare;
    // Ready: no prompt means "no closeout summary on disk yet".
    std::optional<std::string> readyPrompt;
    bool copiedWashing = false;
    std::optional<DeskValveOutcomeDisplay> finishFace;
    // How much of the chat came after the paid handoff the prompt carries.
    std::optional<std::string> paidHandoffAfter;
    // Warming.
    std::int64_t percent = 0;
    std::optional<std::int64_t> estimateSeconds;
    Valve valve = Valve::none;
    std::string valveText;  // the kept-local line, the running line or the finish label
    std::optional<std::string> finishClause;
    std::optional<DeskValveOutcomeDisplay> outcome;
    // Prepare, and under the warming progress the prepare that finishes a warming chat.
    std::vector<Line> prepareLines;
    bool prepareButton = false;
    // The on-device model's availability is asked for while this block shows.
    bool checksAvailability = false;
    bool operator==(const DeskPromptFace&) const = default;

    static DeskPromptFace of(const DeskViewModel& viewModel, const DeskRow& row,
                             bool copiedWashing);
};

}  // namespace tolvin::desk
