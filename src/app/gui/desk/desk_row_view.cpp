/*
 * Draws one row of the chat list and turns clicks on it into calls. The constructor works out
 * everything visible once, from its own copy of the row and the given time, and lays it out as
 * labels; paintEvent adds only the background, hairline and red bar. A left press goes out through
 * onSelect, while the context menu goes through the static perform, which works without the row
 * view. Age, opacity and accent do not move on by themselves, so showing later values takes a new
 * view.
 */
#include "app/gui/desk/desk_row_view.h"

#include <QContextMenuEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "app/desk/desk_rows.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_texts.h"
#include "app/desk/desk_wording.h"
#include "app/gui/desk_colors.h"
#include "app/gui/desk/desk_tone.h"
#include "app/gui/desk/desk_widgets.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;
using desk::DeskListDotState;

// The hollow state leaves the switch for the last return, so a value outside the listed cases
// would also get that dot.
QWidget* rowDot(const desk::DeskPromptDisplay& promptState, QWidget* parent) {
    switch (desk::listDotState(promptState)) {
        case DeskListDotState::warming:
            return dot(DeskColor::dotWatch(), 6, false, parent);
        case DeskListDotState::ready:
            return dot(DeskColor::dotQuiet(), 6, false, parent);
        case DeskListDotState::hollow:
            break;
    }
    return dot(DeskColor::t2(), 6, true, parent);
}

// Indents a line so that it starts under the name: the dot's 6 plus the 10 between.
QWidget* indented(QWidget* content, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(16, 0, 0, 0);
    layout->addWidget(content);
    return holder;
}

}  // namespace

// `row` is moved into row_ first, so the body must read row_ and never the emptied parameter. The
// view model is kept by reference and has to outlive the view.
DeskRowView::DeskRowView(desk::DeskRow row, bool isSelected, desk::DeskViewModel& viewModel,
                         bool forceGrayed, double now, QWidget* parent)
    : QWidget(parent), row_(std::move(row)), isSelected_(isSelected), viewModel_(viewModel) {
    setObjectName(QStringLiteral("deskRow"));
    setAttribute(Qt::WA_StyledBackground, false);
    setMinimumHeight(56);
    redBar_ = desk::DeskRowAccent::isCompoundRed(row_.contextTokens, row_.lastActivity,
                                                 row_.promptState, now);
    // A forced grey wins over the age: the row gets 0.55 even if its last activity would leave it
    // fully opaque.
    opacity_ = forceGrayed ? 0.55 : desk::DeskRowAccent::rowOpacity(row_.lastActivity, now);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 14);
    outer->setSpacing(16);

    auto* left = new QVBoxLayout();
    left->setSpacing(3);
    auto* first = new QHBoxLayout();
    first->setSpacing(10);
    first->addWidget(rowDot(row_.promptState, this), 0, Qt::AlignVCenter);
    // Without a name, a stretch takes the label's place and keeps the dot at the left edge.
    if (row_.name && !row_.name->empty()) {
        auto* name = elided(qs(*row_.name), {13, QFont::Normal, false,
                                             isSelected_ ? DeskColor::t0() : DeskColor::t1()});
        name->setObjectName(QStringLiteral("rowName"));
        first->addWidget(name, 1);
    } else {
        first->addStretch(1);
    }
    left->addLayout(first);
    const std::string second =
        desk::DeskIdentityLine::secondLine(row_.name, row_.project, row_.lastActivity, now);
    auto* secondLine = elided(qs(second), {11, QFont::Normal, false, DeskColor::t2()});
    secondLine->setObjectName(QStringLiteral("rowSecondLine"));
    left->addWidget(indented(secondLine, this));
    // With no caption nothing is added, so the row has two lines instead of three, though never
    // less than the minimum height of 56.
    if (const auto caption = desk::DeskRowTexts::caption(row_)) {
        auto* text = elided(qs(caption->text), {11, QFont::Normal, true, toneColor(caption->tone)});
        text->setObjectName(QStringLiteral("rowCaption"));
        left->addWidget(indented(text, this));
    }
    outer->addLayout(left, 1);

    const auto figure = desk::DeskRowTexts::figure(row_);
    auto* figureLabel = label(qs(figure.text), {13, QFont::Normal, true, toneColor(figure.tone)});
    figureLabel->setObjectName(QStringLiteral("rowFigure"));
    // The minimum width and right alignment let figures of different length end at the same edge
    // down the list; a figure wider than 110 still gets the room it asks for.
    figureLabel->setMinimumWidth(110);
    figureLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outer->addWidget(figureLabel, 0, Qt::AlignVCenter);

    // The effect fades the whole widget, children and painted red bar included. A fully opaque row
    // goes without one and so avoids the detour through an offscreen image. The widget takes
    // ownership of the effect.
    if (opacity_ < 1.0) {
        auto* effect = new QGraphicsOpacityEffect(this);
        effect->setOpacity(opacity_);
        setGraphicsEffect(effect);
    }
}

// The order matters, as each fill covers the one before: selection background, hairline along the
// bottom pixel row, then the red bar, 3 wide over the full height. The left margin of 16 keeps the
// dot and text clear of the bar.
void DeskRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (isSelected_) p.fillRect(rect(), DeskColor::bg1());
    p.fillRect(QRect(0, height() - 1, width(), 1), DeskColor::hairline());
    if (redBar_) p.fillRect(QRect(0, 0, 3, height()), DeskColor::alert());
}

// Selection happens on the press, not on the release, and only for the left button.
void DeskRowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onSelect) onSelect(row_.sessionId);
    QWidget::mousePressEvent(event);
}

std::vector<desk::DeskRowMenuGroup> DeskRowView::menuGroups() const {
    return desk::DeskRowMenu::groups(row_, viewModel_.rowMenuInputs(row_));
}

void DeskRowView::contextMenuEvent(QContextMenuEvent* event) {
    // A feed may redraw the list, and so delete this row, while the menu is open: the menu has
    // no parent and its actions hold copies of what they need, never the row view.
    QMenu menu;
    // The groups are fetched on each opening, so titles and enabled states match the view model at
    // that moment.
    const auto groups = menuGroups();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const auto& item : groups[g].items) {
            QAction* action = menu.addAction(qs(item.title));
            action->setEnabled(item.enabled);
            // The view model is the one thing held by reference, so it must outlive the open menu.
            // The static perform is called so that no `this` is captured.
            QObject::connect(action, &QAction::triggered, &menu,
                             [&viewModel = viewModel_, row = row_, onRename = onRename,
                              chosen = item.action] { perform(viewModel, row, onRename, chosen); });
        }
        // Separators go between groups only: three groups get two, and none trails at the end.
        if (g + 1 < groups.size()) menu.addSeparator();
    }
    // exec runs its own event loop and returns once the menu closes. By then this row may be gone,
    // so no member may be used after it.
    menu.exec(event->globalPos());
}

void DeskRowView::perform(desk::DeskRowMenuAction action) {
    perform(viewModel_, row_, onRename, action);
}

// Static so that it can run after the row view is deleted. All it needs comes in as arguments.
void DeskRowView::perform(desk::DeskViewModel& viewModel, const desk::DeskRow& row,
                          const std::function<void(const desk::DeskRow&)>& onRename,
                          desk::DeskRowMenuAction action) {
    using desk::DeskRowMenuAction;
    const std::string& id = row.sessionId;
    // There is no default case: an action without a case here does nothing.
    switch (action) {
        case DeskRowMenuAction::rename:
            // Renaming is the one action handed to a callback instead of the view model; without a
            // callback it does nothing.
            if (onRename) onRename(row);
            break;
        case DeskRowMenuAction::hide:
            viewModel.hideSession(id);
            break;
        case DeskRowMenuAction::unhide:
            viewModel.unhideSession(id);
            break;
        case DeskRowMenuAction::finishNow:
            viewModel.finishNowWithHaiku(id);
            break;
        case DeskRowMenuAction::startFreshChat:
            viewModel.startFreshChat(id, "claude");
            break;
        case DeskRowMenuAction::copyPrompt:
            viewModel.copyPrompt(id);
            break;
        case DeskRowMenuAction::revealTranscript:
            viewModel.revealTranscriptInFileManager(id);
            break;
        case DeskRowMenuAction::openProjectFolder:
            viewModel.openProjectFolder(id);
            break;
        case DeskRowMenuAction::copyResumeCommand:
            viewModel.copyResumeCommand(id);
            break;
        case DeskRowMenuAction::copyCostSummary:
            viewModel.copyCostSummary(id);
            break;
    }
}

}  // namespace tolvin::shellapp
