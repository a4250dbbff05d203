#include "desktop/gui/desk/desk_row_view.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>

#include "app/desk/desk_rows.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_texts.h"
#include "app/desk/desk_wording.h"
#include "desktop/gui/desk/desk_tone.h"
#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;
using desk::DeskListDotState;

QColor dotColor(DeskListDotState state) {
    switch (state) {
        case DeskListDotState::warming:
            return DeskColor::dotWatch();
        case DeskListDotState::ready:
            return DeskColor::dotQuiet();
        case DeskListDotState::hollow:
            break;
    }
    return DeskColor::t2();
}

// A dormant row is drawn at its opacity by thinning each colour it paints: the same look as
// fading the whole row, without rendering every dormant row through an offscreen pixmap.
QColor faded(QColor color, double opacity) {
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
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

DeskRowView::DeskRowView(desk::DeskViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("deskRow"));
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(16, 14, 16, 14);
    outer->setSpacing(16);

    auto* left = new QVBoxLayout();
    left->setSpacing(3);
    auto* first = new QHBoxLayout();
    first->setSpacing(10);
    dot_ = dot(DeskColor::t2(), 6, true, this);
    first->addWidget(dot_, 0, Qt::AlignVCenter);
    name_ = elided(QString(), {13, QFont::Normal, false, DeskColor::t1()}, this);
    name_->setObjectName(QStringLiteral("rowName"));
    first->addWidget(name_, 1);
    first->addStretch(0);
    left->addLayout(first);
    secondLine_ = elided(QString(), {11, QFont::Normal, false, DeskColor::t2()}, this);
    secondLine_->setObjectName(QStringLiteral("rowSecondLine"));
    left->addWidget(indented(secondLine_, this));
    caption_ = elided(QString(), {11, QFont::Normal, true, DeskColor::t2()}, this);
    caption_->setObjectName(QStringLiteral("rowCaption"));
    captionLine_ = indented(caption_, this);
    left->addWidget(captionLine_);
    outer->addLayout(left, 1);

    figure_ = label(QString(), {13, QFont::Normal, true, DeskColor::t2()}, this);
    figure_->setObjectName(QStringLiteral("rowFigure"));
    figure_->setMinimumWidth(110);
    figure_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    outer->addWidget(figure_, 0, Qt::AlignVCenter);
}

void DeskRowView::display(const desk::DeskRow& row, bool isSelected, bool forceGrayed, double now) {
    if (!(row_ == row)) row_ = row;
    face_ = desk::DeskRowFace::of(row_, isSelected, forceGrayed, now);
    if (shown_ == face_) return;
    draw(face_);
    shown_ = face_;
}

void DeskRowView::draw(const desk::DeskRowFace& face) {
    const double opacity = face.opacity;
    dot_->setLook(faded(dotColor(face.dot), opacity), face.dot == DeskListDotState::hollow);
    name_->setVisible(face.name.has_value());
    name_->setFullText(face.name ? qs(*face.name) : QString());
    setTextColor(name_, faded(face.isSelected ? DeskColor::t0() : DeskColor::t1(), opacity));
    secondLine_->setFullText(qs(face.secondLine));
    setTextColor(secondLine_, faded(DeskColor::t2(), opacity));
    captionLine_->setVisible(face.caption.has_value());
    if (face.caption) {
        caption_->setFullText(qs(face.caption->text));
        setTextColor(caption_, faded(toneColor(face.caption->tone), opacity));
    }
    if (figure_->text() != qs(face.figure.text)) figure_->setText(qs(face.figure.text));
    setTextColor(figure_, faded(toneColor(face.figure.tone), opacity));
    update();
}

QSize DeskRowView::minimumSizeHint() const {
    const QSize content = QWidget::minimumSizeHint();
    return {content.width(), std::max(kMinimumHeight, content.height())};
}

QSize DeskRowView::sizeHint() const {
    const QSize content = QWidget::sizeHint();
    return {content.width(), std::max(kMinimumHeight, content.height())};
}

void DeskRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const double opacity = face_.opacity;
    if (face_.isSelected) p.fillRect(rect(), faded(DeskColor::bg1(), opacity));
    p.fillRect(QRect(0, height() - 1, width(), 1), faded(DeskColor::hairline(), opacity));
    if (face_.redBar) p.fillRect(QRect(0, 0, 3, height()), faded(DeskColor::alert(), opacity));
}

void DeskRowView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && onSelect) onSelect(row_.sessionId);
    QWidget::mousePressEvent(event);
}

std::vector<desk::DeskRowMenuGroup> DeskRowView::menuGroups() const {
    return desk::DeskRowMenu::groups(row_, viewModel_.rowMenuInputs(row_));
}

void DeskRowView::contextMenuEvent(QContextMenuEvent* event) {
    // The Menu key comes as a context menu at the pointer: the keyboard's menu opens at the row.
    if (event->reason() == QContextMenuEvent::Keyboard) {
        openMenuFromKeyboard();
        return;
    }
    showMenu(viewModel_, row_, onRename, event->globalPos());
}

void DeskRowView::openMenuFromKeyboard() {
    showMenu(viewModel_, row_, onRename, mapToGlobal(QPoint(32, height() - 8)));
}

void DeskRowView::showMenu(desk::DeskViewModel& viewModel, const desk::DeskRow& row,
                           const std::function<void(const desk::DeskRow&)>& onRename, QPoint at) {
    // An action may hide or rename the chat, and so remove or redraw the row, while the menu
    // is open: the menu has no parent and its actions hold copies of what they need.
    QMenu menu;
    menu.setObjectName(QStringLiteral("deskRowMenu"));
    const auto groups = desk::DeskRowMenu::groups(row, viewModel.rowMenuInputs(row));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const auto& item : groups[g].items) {
            QAction* action = menu.addAction(qs(item.title));
            action->setEnabled(item.enabled);
            QObject::connect(action, &QAction::triggered, &menu,
                             [&viewModel, row, onRename, chosen = item.action] {
                                 perform(viewModel, row, onRename, chosen);
                             });
        }
        if (g + 1 < groups.size()) menu.addSeparator();
    }
    menu.exec(at);
}

void DeskRowView::perform(desk::DeskRowMenuAction action) {
    perform(viewModel_, row_, onRename, action);
}

void DeskRowView::perform(desk::DeskViewModel& viewModel, const desk::DeskRow& row,
                          const std::function<void(const desk::DeskRow&)>& onRename,
                          desk::DeskRowMenuAction action) {
    using desk::DeskRowMenuAction;
    const std::string& id = row.sessionId;
    switch (action) {
        case DeskRowMenuAction::rename:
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
