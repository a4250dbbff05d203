#pragma once

// The closeout part of the detail pane: the ready prompt with its copy and fresh-chat buttons,
// the warming progress with the offer to finish the chat with a cloud model, or the block
// that prepares the chat on this computer. Each button is either shown or left out.

#include <QWidget>
#include <functional>

#include "app/desk/desk_row.h"

namespace tolvin::desk {
class DeskViewModel;
struct DeskValveOutcomeDisplay;
}  // namespace tolvin::desk

namespace tolvin::shellapp {

struct DeskPromptSectionInputs {
    desk::DeskViewModel& viewModel;
    const desk::DeskRow& row;
    bool copiedWashing = false;
    std::function<void()> onCopy;  // the pane's copy action, which owns the wash
};

QWidget* makePromptSection(const DeskPromptSectionInputs& inputs, QWidget* parent);
QWidget* makeOutcomeLine(const desk::DeskValveOutcomeDisplay& display, QWidget* parent);

}  // namespace tolvin::shellapp
