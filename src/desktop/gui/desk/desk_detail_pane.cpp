#include "desktop/gui/desk/desk_detail_pane.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desk/desk_closeout_store_read.h"
#include "app/desk/desk_pane_layout.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_texts.h"
#include "app/desk/desk_wording.h"
#include "desktop/gui/desk/desk_prompt_section.h"
#include "desktop/gui/desk/desk_reader_view.h"
#include "desktop/gui/desk/desk_row_view.h"
#include "desktop/gui/desk/desk_tone.h"
#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;

// The product's initial as a faint watermark, mostly beyond the right edge, and "no chats yet".
class EmptyDetailView : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DeskColor::bg0());
        p.setClipRect(rect());
        QColor mark = DeskColor::t0();
        mark.setAlphaF(0.035);
        p.setPen(mark);
        p.setFont(wordmarkFont(400));
        const QRectF box(width() - 70 - 300, height() / 2.0 - 300, 600, 600);
        p.drawText(box, Qt::AlignCenter, QStringLiteral("t"));
        p.setPen(DeskColor::t2());
        p.setFont(DeskUi::font(13));
        p.drawText(rect(), Qt::AlignCenter, QStringLiteral("no chats yet"));
    }
};

QWidget* inset(QWidget* child, int left, int top) {
    auto* holder = new QWidget();
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(left, top, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(child);
    return holder;
}

// Opens the chat's menu from a widget of the pane, under it.
using OpenActions = std::function<void(QWidget* from)>;

QWidget* titleLine(const desk::DeskDetailHeadFace& face, const OpenActions& openActions) {
    auto* line = new QWidget();
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    const QColor dotColor = face.light == desk::DeskRowLight::quiet   ? DeskColor::dotQuiet()
                            : face.light == desk::DeskRowLight::watch ? DeskColor::dotWatch()
                                                                      : DeskColor::alert();
    layout->addWidget(dot(dotColor, 8, false, line), 0, Qt::AlignVCenter);
    if (face.title) {
        auto* name = elided(qs(*face.title), {15, QFont::Medium, false, DeskColor::t0()}, line);
        name->setObjectName(QStringLiteral("detailTitle"));
        name->setToolTip(name->fullText());  // the whole title, where the line ends in "…"
        layout->addWidget(name, 1);
    } else {
        layout->addStretch(1);
    }
    // The row's menu, for the keyboard as much as the pointer: Tab reaches it here.
    QPushButton* actions = button(QStringLiteral("actions"), ButtonLook::quietLink, line);
    actions->setObjectName(QStringLiteral("detailActionsButton"));
    actions->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(actions, &QPushButton::clicked, line,
                     [actions, openActions] { openActions(actions); });
    layout->addWidget(actions, 0, Qt::AlignVCenter);
    return line;
}

QWidget* detailsBlock(const std::vector<desk::DeskDetailRow>& rows) {
    auto* block = new QWidget();
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(18, 14, 0, 0);
    layout->setSpacing(6);
    for (const auto& detail : rows) {
        auto* line = new QHBoxLayout();
        line->setSpacing(10);
        auto* name = label(qs(detail.label), {11, QFont::Normal, false, DeskColor::t2()}, block);
        name->setFixedWidth(84);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(name, 0, Qt::AlignTop);
        line->addWidget(
            elided(qs(detail.value), {13, QFont::Normal, false, DeskColor::t0()}, block), 1,
            Qt::AlignTop);
        layout->addLayout(line);
    }
    return block;
}

QWidget* summaryCard(const std::vector<std::string>& bullets) {
    auto* card = new QWidget();
    card->setObjectName(QStringLiteral("summaryCard"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(18, 16, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(label(QStringLiteral("what the computer has read so far"),
                            {11, QFont::Normal, false, DeskColor::t2()}));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(5);
    for (const auto& bullet : bullets) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        line->addWidget(label(QString(QChar(0x2022)), {13, QFont::Normal, false, DeskColor::t2()}),
                        0, Qt::AlignTop);
        line->addWidget(elided(qs(bullet), {13, QFont::Normal, false, DeskColor::t1()}), 1);
        lines->addLayout(line);
    }
    layout->addLayout(lines);
    return card;
}

QWidget* figureBlock(const desk::DeskDetailTexts::Figure& figure) {
    auto* block = new QWidget();
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 28, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(qs(figure.label), {11, QFont::Normal, false, DeskColor::t2()}));
    auto* value =
        label(qs(figure.value.text), {44, QFont::DemiBold, true, toneColor(figure.value.tone)});
    value->setObjectName(QStringLiteral("detailFigure"));
    layout->addWidget(value);
    return block;
}

QWidget* headSection(const desk::DeskDetailHeadFace& face, const OpenActions& openActions) {
    auto* head = new QWidget();
    head->setObjectName(QStringLiteral("detailHead"));
    auto* sections = new QVBoxLayout(head);
    sections->setContentsMargins(0, 0, 0, 0);
    sections->setSpacing(0);
    sections->addWidget(titleLine(face, openActions));
    // One line, like the title above it: an unbroken name must not widen the column.
    auto* identity = elided(qs(face.identity), {11, QFont::Normal, false, DeskColor::t2()});
    identity->setObjectName(QStringLiteral("detailIdentity"));
    sections->addWidget(inset(identity, 18, 6));
    sections->addWidget(detailsBlock(face.details));
    if (!face.summaryBullets.empty()) sections->addWidget(summaryCard(face.summaryBullets));
    auto* state = label(qs(face.stateSentence), {13, QFont::Normal, false, DeskColor::t2()});
    state->setWordWrap(true);
    state->setObjectName(QStringLiteral("stateSentence"));
    sections->addWidget(inset(state, 18, 8));
    sections->addWidget(figureBlock(face.figure));
    if (face.nudge) {
        sections->addWidget(
            inset(label(qs(*face.nudge), {11, QFont::Normal, true, DeskColor::t1()}), 0, 14));
    }
    return head;
}

// Puts `next` in the place of `current` in `layout`, at once out of sight; `current` is
// deleted once its events are done, since it may hold the button being clicked.
void replace(QVBoxLayout* layout, QWidget*& current, QWidget* next) {
    // The new part is in place and shown before the old one goes, so the page is never shorter
    // in between and its scroll position is never pulled back.
    layout->insertWidget(layout->indexOf(current), next);
    next->show();
    current->hide();
    current->setParent(nullptr);
    current->deleteLater();
    current = next;
}

}  // namespace

DeskDetailPane::DeskDetailPane(desk::DeskViewModel& viewModel, std::function<double()> clock,
                               QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), clock_(std::move(clock)) {
    setObjectName(QStringLiteral("deskDetailPane"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, DeskColor::bg0());
    setPalette(palette);
    stack_ = new QStackedLayout(this);
    empty_ = new EmptyDetailView(this);
    empty_->setObjectName(QStringLiteral("emptyDetail"));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    quietScrollBars(scroll_);
    stack_->addWidget(empty_);
    stack_->addWidget(scroll_);
}

bool DeskDetailPane::showsEmpty() const {
    return stack_->currentWidget() == empty_;
}

void DeskDetailPane::buildPage() {
    auto* column = new QWidget();
    column->setObjectName(QStringLiteral("detailColumn"));
    column->setMaximumWidth(int(desk::DeskPaneLayout::detailReadingWidth));
    sections_ = new QVBoxLayout(column);
    sections_->setContentsMargins(32, 32, 32, 32);
    sections_->setSpacing(0);
    head_ = new QWidget();
    sections_->addWidget(head_);
    prompt_ = new QWidget();
    sections_->addWidget(prompt_);
    sections_->addWidget(inset(hLine(DeskColor::hairline()), 0, 28));
    reader_ = new DeskReaderView(column);
    sections_->addWidget(reader_);
    sections_->addStretch(1);
    shownHead_.reset();
    shownPrompt_.reset();

    auto* page = new QWidget();
    page->setObjectName(QStringLiteral("detailPage"));
    auto* centre = new QHBoxLayout(page);
    centre->setContentsMargins(0, 0, 0, 0);
    // The column takes the width up to its maximum; what is left is shared by both sides.
    column->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    centre->addStretch(1);
    centre->addWidget(column, 1000);
    centre->addStretch(1);
    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(page);
    page->setStyleSheet(QStringLiteral("#detailPage{background:transparent;}"));
}

void DeskDetailPane::showHead(const desk::DeskDetailHeadFace& face) {
    if (shownHead_ == face) return;
    replace(sections_, head_, headSection(face, [this](QWidget* from) { openActions(from); }));
    shownHead_ = face;
}

void DeskDetailPane::showPrompt(const desk::DeskPromptFace& face, const std::string& id) {
    if (face.checksAvailability) {
        // The check runs while this block is in view, at most once a showing.
        QTimer::singleShot(0, this, [this] { viewModel_.ensureTier1AvailabilityChecked(); });
    }
    if (shownPrompt_ == face) return;
    desk::DeskViewModel& vm = viewModel_;
    const DeskPromptSectionActions actions{
        .copy = [this, id] { copyPrompt(id); },
        .startFreshChat = [&vm, id] { vm.startFreshChat(id, "claude"); },
        .finish = [&vm, id] { vm.finishNowWithHaiku(id); },
        .prepare = [&vm, id] { vm.prepareNow(id); },
    };
    replace(sections_, prompt_, makePromptSection(face, actions, nullptr));
    shownPrompt_ = face;
}

void DeskDetailPane::reload() {
    const auto row = viewModel_.selectedRow();
    if (!row) {
        shownSessionId_.reset();
        stack_->setCurrentWidget(empty_);
        if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
        sections_ = nullptr;
        return;
    }
    const double now = clock_();
    const bool sameChat = shownSessionId_ == row->sessionId && sections_;
    if (!sameChat) {
        pendingAnchor_.reset();
        buildPage();
    }
    shownSessionId_ = row->sessionId;
    const std::string id = row->sessionId;

    const desk::DeskChatRead read = viewModel_.chatRead(id);
    showHead(desk::DeskDetailHeadFace::of(*row, read, viewModel_.summaryBullets(id), now));
    showPrompt(desk::DeskPromptFace::of(viewModel_, *row, copiedWashing_), id);
    const auto windowBytes = viewModel_.readWindow(id);
    reader_->display(
        {viewModel_.digestText(id), read.result,
         desk::DeskReaderDepth::derive(read.result.missingFile ? 0 : read.result.turnsCount(),
                                       read.reachedFileStart, windowBytes),
         [this, id](const std::string& anchor) {
             pendingAnchor_ = anchor;
             viewModel_.readEarlier(id);
         }});
    stack_->setCurrentWidget(scroll_);
    const std::int64_t turns = read.result.missingFile ? -1 : read.result.turnsCount();
    const bool readChanged = sameChat && turns != shownTurnCount_;
    shownTurnCount_ = turns;
    if (pendingAnchor_ && readChanged) scrollToPendingAnchor();
}

void DeskDetailPane::scrollToPendingAnchor() {
    const std::string anchor = *pendingAnchor_;
    pendingAnchor_.reset();
    QTimer::singleShot(0, this, [this, anchor] {
        QWidget* page = scroll_->widget();
        if (!page) return;
        QWidget* turn = page->findChild<QWidget*>(qs(anchor));
        if (!turn) return;
        // The longer window placed first, so that the turn's place is where it will stay.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        scroll_->verticalScrollBar()->setValue(turn->mapTo(page, QPoint(0, 0)).y());
    });
}

void DeskDetailPane::openActions(QWidget* from) {
    const auto row = viewModel_.selectedRow();
    if (!row) return;
    DeskRowView::showMenu(viewModel_, *row, onRename, from->mapToGlobal(QPoint(0, from->height())));
}

void DeskDetailPane::copyPrompt(const std::string& sessionId) {
    if (!viewModel_.copyPrompt(sessionId)) return;
    const bool wasWashing = copiedWashing_;
    copiedWashing_ = true;
    // A later copy schedules its own reset but never delays the first one's.
    QTimer::singleShot(kCopyWashMs, this, [this] {
        copiedWashing_ = false;
        reload();
    });
    if (!wasWashing) reload();
}

}  // namespace tolvin::shellapp
