#include "desktop/gui/desk/desk_list_pane.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "app/desk/desk_rows.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_texts.h"
#include "desktop/gui/desk/desk_rename_sheet.h"
#include "desktop/gui/desk/desk_row_view.h"
#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;

QString sortSheet(bool current) {
    return QStringLiteral("QPushButton{color:%1;background:transparent;border:none;padding:0px;}")
        .arg(DeskColor::css(current ? DeskColor::t0() : DeskColor::t2()));
}

}  // namespace

DeskListPane::DeskListPane(desk::DeskViewModel& viewModel, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel) {
    setObjectName(QStringLiteral("deskListPane"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 1, 0);  // the right-hand rule
    column->setSpacing(0);

    sortHeader_ = new QWidget(this);
    auto* header = new QHBoxLayout(sortHeader_);
    header->setContentsMargins(16, 10, 16, 10);
    header->setSpacing(10);
    header->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        const desk::DeskSortOption option = desk::kAllSortOptions[i];
        auto* b = new QPushButton(qs(std::string(desk::label(option))), sortHeader_);
        b->setFont(DeskUi::font(11, QFont::Normal, true));
        b->setCursor(Qt::PointingHandCursor);
        b->setFocusPolicy(Qt::TabFocus);
        connect(b, &QPushButton::clicked, this,
                [this, option] { viewModel_.setSortOption(option); });
        sortButtons_[i] = b;
        header->addWidget(b);
    }
    column->addWidget(sortHeader_);
    column->addWidget(hLine(DeskColor::hairline(), this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    // The list's one Tab stop is its chat; the arrow keys scroll it by moving along it.
    scroll_->setFocusPolicy(Qt::NoFocus);
    quietScrollBars(scroll_);
    column->addWidget(scroll_, 1);

    rows_ = new QWidget();
    rows_->setObjectName(QStringLiteral("deskListRows"));
    rows_->setStyleSheet(QStringLiteral("#deskListRows{background:transparent;}"));
    column_ = new QVBoxLayout(rows_);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    column_->addStretch(1);
    scroll_->setWidget(rows_);
    scroll_->viewport()->setAutoFillBackground(false);

    workerHeader_ = groupHeader("workerFoldHeader");
    connect(workerHeader_, &QPushButton::clicked, this,
            [this] { viewModel_.setWorkerFoldExpanded(!viewModel_.workerFoldExpanded()); });
    hiddenHeader_ = groupHeader("hiddenGroupHeader");
    connect(hiddenHeader_, &QPushButton::clicked, this,
            [this] { viewModel_.setHiddenGroupExpanded(!viewModel_.hiddenGroupExpanded()); });
    hiddenAlert_ = dot(DeskColor::alert(), 6, false, hiddenHeader_);
    hiddenAlert_->setObjectName(QStringLiteral("hiddenAlert"));
    hiddenAlert_->setAttribute(Qt::WA_TransparentForMouseEvents);
    hiddenAlert_->hide();
    static_cast<QHBoxLayout*>(hiddenHeader_->layout())->insertWidget(1, hiddenAlert_);
}

void DeskListPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DeskColor::bg0());
    p.fillRect(QRect(width() - 1, 0, 1, height()), DeskColor::rule());
}

QPushButton* DeskListPane::groupHeader(const char* name) {
    auto* header = new QPushButton(rows_);
    header->setObjectName(QLatin1String(name));
    header->setCursor(Qt::PointingHandCursor);
    header->setFocusPolicy(Qt::ClickFocus);
    header->installEventFilter(this);
    header->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(16, 14, 16, 14);
    line->setSpacing(8);
    auto* words = label(QString(), {11, QFont::Normal, false, DeskColor::t2()}, header);
    words->setAttribute(Qt::WA_TransparentForMouseEvents);
    pinColor(words, DeskColor::t2());
    line->addWidget(words);
    line->addStretch(1);
    header->setMinimumHeight(words->sizeHint().height() + 28);
    header->hide();
    return header;
}

void DeskListPane::setHeaderText(QPushButton* header, const QString& text) {
    auto* words = header->findChild<QLabel*>();
    if (words->text() != text) words->setText(text);
}

QPushButton* DeskListPane::workerFoldHeader() const {
    return std::find(order_.begin(), order_.end(), workerHeader_) != order_.end() ? workerHeader_
                                                                                  : nullptr;
}

QPushButton* DeskListPane::hiddenGroupHeader() const {
    return std::find(order_.begin(), order_.end(), hiddenHeader_) != order_.end() ? hiddenHeader_
                                                                                  : nullptr;
}

DeskRowView* DeskListPane::rowView(const desk::DeskRow& row, bool grayed, double now) {
    DeskRowView*& view = rowViews_[row.sessionId];
    if (!view) {
        view = new DeskRowView(viewModel_, rows_);
        view->setFocusPolicy(Qt::ClickFocus);
        view->installEventFilter(this);
        view->onSelect = [this](const std::string& id) { viewModel_.select(id); };
        view->onRename = [this](const desk::DeskRow& chosen) { openRename(chosen); };
    }
    const auto& selected = viewModel_.selectedSessionId();
    view->display(row, selected && *selected == row.sessionId, grayed, now);
    return view;
}

void DeskListPane::reload(double now) {
    if (shownSort_ != viewModel_.sortOption()) {
        // A style sheet is parsed again on every set: only when the sort changes.
        shownSort_ = viewModel_.sortOption();
        for (int i = 0; i < 3; ++i) {
            sortButtons_[i]->setStyleSheet(sortSheet(desk::kAllSortOptions[i] == *shownSort_));
        }
    }
    std::vector<QWidget*> order;
    std::vector<const desk::DeskRow*> workers;
    for (const auto& row : viewModel_.visibleRows()) {
        if (desk::DeskWorkerFold::isWorkerSession(row)) {
            workers.push_back(&row);
        } else {
            order.push_back(rowView(row, false, now));
        }
    }
    if (!workers.empty()) {
        setHeaderText(workerHeader_, qs(desk::DeskListTexts::workerFoldHeader(workers.size())));
        order.push_back(workerHeader_);
        if (viewModel_.workerFoldExpanded()) {
            for (const auto* row : workers) order.push_back(rowView(*row, false, now));
        }
    }
    const auto& hidden = viewModel_.hiddenRows();
    hiddenAlertShown_ = desk::DeskHiddenGroup::hasCompoundRedAlert(hidden, now);
    if (!hidden.empty()) {
        setHeaderText(hiddenHeader_, qs(desk::DeskListTexts::hiddenHeader(hidden.size())));
        hiddenAlert_->setVisible(hiddenAlertShown_);
        order.push_back(hiddenHeader_);
        if (viewModel_.hiddenGroupExpanded()) {
            for (const auto& row : hidden) order.push_back(rowView(row, true, now));
        }
    }
    showInOrder(order);
}

void DeskListPane::showInOrder(const std::vector<QWidget*>& order) {
    if (order == order_) return;
    // Row views of chats no longer shown go; the two headers stay for their next showing.
    std::set<QWidget*> shown(order.begin(), order.end());
    for (auto it = rowViews_.begin(); it != rowViews_.end();) {
        if (shown.contains(it->second)) {
            ++it;
            continue;
        }
        it->second->hide();
        it->second->deleteLater();  // it may be the row whose menu action brought us here
        it = rowViews_.erase(it);
    }
    if (!shown.contains(workerHeader_)) workerHeader_->hide();
    if (!shown.contains(hiddenHeader_)) hiddenHeader_->hide();
    while (QLayoutItem* item = column_->takeAt(0)) delete item;  // the widgets stay
    for (QWidget* widget : order) {
        column_->addWidget(widget);
        widget->show();
    }
    column_->addStretch(1);
    order_ = order;
    placeTabStop();
}

void DeskListPane::placeTabStop() {
    // Tab reaches the list once, at the chat the keyboard was last on, else the selected one,
    // else the first; the arrow keys move within it.
    QWidget* stop = std::find(order_.begin(), order_.end(), tabStop_.data()) != order_.end()
                        ? tabStop_.data()
                        : nullptr;
    const auto& selected = viewModel_.selectedSessionId();
    if (stop == nullptr && selected && rowViews_.contains(*selected)) {
        stop = rowViews_.at(*selected);
        if (std::find(order_.begin(), order_.end(), stop) == order_.end()) stop = nullptr;
    }
    if (stop == nullptr && !order_.empty()) stop = order_.front();
    setTabStop(stop);
}

void DeskListPane::setTabStop(QWidget* stop) {
    if (tabStop_ == stop) return;
    if (tabStop_) tabStop_->setFocusPolicy(Qt::ClickFocus);
    tabStop_ = stop;
    if (stop == nullptr) return;
    stop->setFocusPolicy(Qt::StrongFocus);
    // Right after the sort header, wherever the row was made: a row shown for the first time
    // after the detail pane drew its parts would otherwise come after them.
    QWidget::setTabOrder(sortButtons_[2], stop);
}

bool DeskListPane::eventFilter(QObject* watched, QEvent* event) {
    const auto at = std::find(order_.begin(), order_.end(), watched);
    if (at == order_.end()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::FocusIn) setTabStop(*at);
    if (event->type() != QEvent::KeyPress) return QWidget::eventFilter(watched, event);
    const auto index = at - order_.begin();
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->key() == Qt::Key_Menu ||
        (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier)) {
        if (auto* view = qobject_cast<DeskRowView*>(*at)) view->openMenuFromKeyboard();
        return true;
    }
    switch (key->key()) {
        case Qt::Key_Up:
            return moveKeyboardTo(index - 1);
        case Qt::Key_Down:
            return moveKeyboardTo(index + 1);
        case Qt::Key_Home:
            return moveKeyboardTo(0);
        case Qt::Key_End:
            return moveKeyboardTo(static_cast<std::ptrdiff_t>(order_.size()) - 1);
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            open(*at);
            return true;
        default:
            return QWidget::eventFilter(watched, event);
    }
}

bool DeskListPane::moveKeyboardTo(std::ptrdiff_t index) {
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(order_.size())) return true;
    QWidget* next = order_[static_cast<std::size_t>(index)];
    setTabStop(next);
    next->setFocus(Qt::OtherFocusReason);
    scroll_->ensureWidgetVisible(next, 0, 0);
    return true;
}

void DeskListPane::open(QWidget* widget) {
    if (auto* view = qobject_cast<DeskRowView*>(widget)) {
        viewModel_.select(view->row().sessionId);
    } else if (auto* header = qobject_cast<QPushButton*>(widget)) {
        header->click();
    }
}

std::vector<DeskRowView*> DeskListPane::rowViews() const {
    std::vector<DeskRowView*> views;
    for (QWidget* widget : order_) {
        if (auto* view = qobject_cast<DeskRowView*>(widget)) views.push_back(view);
    }
    return views;
}

QPushButton* DeskListPane::sortButton(desk::DeskSortOption option) const {
    for (int i = 0; i < 3; ++i) {
        if (desk::kAllSortOptions[i] == option) return sortButtons_[i];
    }
    return nullptr;
}

void DeskListPane::openRename(const desk::DeskRow& row) {
    closeRename();
    renamingRow_ = row;
    auto* sheet = new DeskRenameSheet(row.name.value_or(""), this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    const std::string sessionId = row.sessionId;
    sheet->onSave = [this, sessionId](const std::string& title) {
        renamingRow_.reset();
        viewModel_.renameSession(sessionId, title);
    };
    sheet->onCancel = [this] { renamingRow_.reset(); };
    renameSheet_ = sheet;
    sheet->open();
}

void DeskListPane::closeRename() {
    if (renameSheet_) renameSheet_->close();
    renamingRow_.reset();
}

}  // namespace tolvin::shellapp
