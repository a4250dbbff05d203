#pragma once

// The closeout part of the detail pane: the ready prompt with its copy and fresh-chat buttons,
// the warming progress with the offer to finish the chat with a cloud model, or the block
// that prepares the chat on this computer. Each button is either shown or left out. Drawn from
// a face; the pane builds it again only when the face changes.

#include <QWidget>
#include <functional>

#include "app/desk/desk_detail_faces.h"

namespace tolvin::desk {
struct DeskValveOutcomeDisplay;
}  // namespace tolvin::desk

namespace tolvin::shellapp {

// What the section's buttons do, each for the chat it was built for.
struct DeskPromptSectionActions {
    std::function<void()> copy;  // the pane's copy action, which owns the wash
    std::function<void()> startFreshChat;
    std::function<void()> finish;
    std::function<void()> prepare;
};

QWidget* makePromptSection(const desk::DeskPromptFace& face,
                           const DeskPromptSectionActions& actions, QWidget* parent);
QWidget* makeOutcomeLine(const desk::DeskValveOutcomeDisplay& display, QWidget* parent);

}  // namespace tolvin::shellapp
