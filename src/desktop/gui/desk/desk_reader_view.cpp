#include "desktop/gui/desk/desk_reader_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "app/desk/desk_view_texts.h"
#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;

QWidget* digestSection(const std::string& digest, QWidget* parent) {
    auto* section = new QWidget(parent);
    section->setObjectName(QStringLiteral("digestSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(QStringLiteral("already digested on your computer"),
                            {11, QFont::Normal, false, DeskColor::t2()}));
    QWidget* area = scrollingTextBox(qs(digest), 240, section);
    area->setObjectName(QStringLiteral("digestBox"));
    layout->addWidget(area);
    return section;
}

// A wrapping label is at least as wide as its longest word: an unbroken line of kilobytes (a
// pasted key, a first prompt that became the chat's title) would widen the column past the
// pane and cut off every other line. Such a word runs past the edge instead, still selectable.
void keepsColumnWidth(QLabel* label) {
    label->setMinimumWidth(1);
}

QWidget* codePart(const std::string& text, QWidget* parent) {
    auto* code = label(qs(text), {12, QFont::Normal, true, DeskColor::t1()}, parent);
    code->setObjectName(QStringLiteral("codePart"));
    code->setWordWrap(true);
    keepsColumnWidth(code);
    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
    code->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    code->setStyleSheet(QStringLiteral("QLabel{background:%1;border-radius:5px;padding:12px;}")
                            .arg(DeskColor::css(DeskColor::bg2())));
    return code;
}

QWidget* turnView(const desk::DeskReaderTurn& turn, const std::string& anchor, QWidget* parent) {
    auto* view = new QWidget(parent);
    view->setObjectName(qs(anchor));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* header = new QVBoxLayout();
    header->setSpacing(6);
    header->addWidget(label(
        turn.role == desk::DeskReaderRole::you ? QStringLiteral("YOU") : QStringLiteral("CLAUDE"),
        {11, QFont::Normal, false, DeskColor::t2()}));
    header->addWidget(hLine(DeskColor::hairline(), view));
    layout->addLayout(header);
    for (const auto& part : desk::DeskReaderTexts::bodyParts(turn.text)) {
        if (part.isCode) {
            layout->addWidget(codePart(part.text, view));
        } else {
            auto* prose = label(qs(part.text), {13, QFont::Normal, false, DeskColor::t1()}, view);
            prose->setWordWrap(true);
            keepsColumnWidth(prose);
            prose->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(prose);
        }
    }
    return view;
}

// Takes a widget out of the window at once, and deletes it once its events are done: it may
// be the sender of the click being handled.
void discard(QWidget* widget) {
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

}  // namespace

DeskReaderView::DeskReaderView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("deskReader"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 28, 0, 0);
    layout_->setSpacing(24);

    missing_ = label(QStringLiteral("this chat's file is no longer on disk"),
                     {11, QFont::Normal, false, DeskColor::t2()}, this);
    layout_->addWidget(missing_);
}

void DeskReaderView::buildStretch() {
    stretch_ = new QWidget(this);
    auto* stretch = new QVBoxLayout(stretch_);
    stretch->setContentsMargins(0, 0, 0, 0);
    stretch->setSpacing(22);
    auto* depthRow = new QHBoxLayout();
    depthRow->setSpacing(14);
    depth_ = label(QString(), {11, QFont::Normal, false, DeskColor::t2()}, stretch_);
    depth_->setObjectName(QStringLiteral("depthLine"));
    depthRow->addWidget(depth_);
    depthRow->addStretch(1);
    depthRow_ = depthRow;
    earlier_ = nullptr;
    stretch->addLayout(depthRow);
    turnColumn_ = new QVBoxLayout();
    turnColumn_->setSpacing(22);
    stretch->addLayout(turnColumn_);
    layout_->addWidget(stretch_);
}

void DeskReaderView::display(DeskReaderInputs inputs) {
    inputs_ = std::move(inputs);
    showDigest(inputs_.digest);
    const bool missing = inputs_.readResult.missingFile;
    missing_->setVisible(missing);
    if (missing) {
        if (stretch_) discard(stretch_);  // with the depth line, the control and the turns
        stretch_ = nullptr;
        depth_ = nullptr;
        earlier_ = nullptr;
        turns_.clear();
        return;
    }
    if (!stretch_) buildStretch();
    const QString depth = qs(inputs_.depth.line());
    if (depth_->text() != depth) depth_->setText(depth);
    showEarlierControl(inputs_.depth.showsControl());
    showTurns(inputs_.readResult.turns);
}

void DeskReaderView::showEarlierControl(bool shown) {
    if (shown == (earlier_ != nullptr)) return;
    if (!shown) {
        discard(earlier_);
        earlier_ = nullptr;
        return;
    }
    earlier_ = button(QStringLiteral("read earlier"), ButtonLook::quietLink, stretch_);
    earlier_->setObjectName(QStringLiteral("readEarlierButton"));
    connect(earlier_, &QPushButton::clicked, this, &DeskReaderView::readEarlier);
    depthRow_->insertWidget(1, earlier_);
}

void DeskReaderView::showDigest(const std::optional<std::string>& digest) {
    std::optional<std::string> shown;
    if (digest && !digest->empty()) shown = digest;
    if (shown == shownDigest_ && (digest_ != nullptr) == shown.has_value()) return;
    shownDigest_ = shown;
    if (digest_) discard(digest_);
    digest_ = nullptr;
    if (!shown) return;
    digest_ = digestSection(*shown, this);
    layout_->insertWidget(0, digest_);
}

void DeskReaderView::showTurns(const std::vector<desk::DeskReaderTurn>& turns) {
    // Keeps, in order, the widgets of turns the new read still holds: a window that slid
    // forward or grew backwards reuses all but the turns it gained or lost.
    std::vector<std::pair<desk::DeskReaderTurn, QWidget*>> next;
    next.reserve(turns.size());
    std::size_t from = 0;
    for (std::size_t i = 0; i < turns.size(); ++i) {
        std::size_t match = from;
        while (match < turns_.size() && !(turns_[match].first == turns[i])) ++match;
        const std::string anchor = desk::DeskReaderTexts::turnAnchor(i, turns.size());
        if (match < turns_.size()) {
            for (std::size_t gone = from; gone < match; ++gone) discard(turns_[gone].second);
            QWidget* kept = turns_[match].second;
            kept->setObjectName(qs(anchor));
            next.emplace_back(turns[i], kept);
            from = match + 1;
        } else {
            next.emplace_back(turns[i], turnView(turns[i], anchor, stretch_));
        }
    }
    for (std::size_t gone = from; gone < turns_.size(); ++gone) discard(turns_[gone].second);
    bool sameOrder = next.size() == turns_.size();
    for (std::size_t i = 0; sameOrder && i < next.size(); ++i)
        sameOrder = next[i].second == turns_[i].second;
    turns_ = std::move(next);
    if (sameOrder) return;
    while (QLayoutItem* item = turnColumn_->takeAt(0)) delete item;
    for (const auto& turn : turns_) turnColumn_->addWidget(turn.second);
}

void DeskReaderView::readEarlier() {
    const std::size_t count = turns_.size();
    const std::string oldest = count ? desk::DeskReaderTexts::turnAnchor(0, count) : "";
    if (inputs_.onReadEarlier) inputs_.onReadEarlier(oldest);
}

}  // namespace tolvin::shellapp
