#include "app/gui/desk/desk_list_pane.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "app/desk/desk_rows.h"
#include "app/desk/desk_view_model.h"
#include "app/desk/desk_view_texts.h"
#include "app/gui/desk_colors.h"
#include "app/gui/desk/desk_rename_sheet.h"
#include "app/gui/desk/desk_row_view.h"
#include "app/gui/desk/desk_widgets.h"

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
        b->setFocusPolicy(Qt::NoFocus);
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
    quietScrollBars(scroll_);
    column->addWidget(scroll_, 1);
}

void DeskListPane::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DeskColor::bg0());
    p.fillRect(QRect(width() - 1, 0, 1, height()), DeskColor::rule());
}

QPushButton* DeskListPane::groupHeader(const QString& text, bool alert) {
    auto* header = new QPushButton();
    header->setCursor(Qt::PointingHandCursor);
    header->setFocusPolicy(Qt::NoFocus);
    header->setStyleSheet(QStringLiteral("QPushButton{background:transparent;border:none;}"));
    header->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(16, 14, 16, 14);
    line->setSpacing(8);
    auto* words = label(text, {11, QFont::Normal, false, DeskColor::t2()}, header);
    words->setAttribute(Qt::WA_TransparentForMouseEvents);
    pinColor(words, DeskColor::t2());
    line->addWidget(words);
    if (alert) {
        QWidget* mark = dot(DeskColor::alert(), 6, false, header);
        mark->setObjectName(QStringLiteral("hiddenAlert"));
        mark->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->addWidget(mark);
    }
    line->addStretch(1);
    header->setMinimumHeight(words->sizeHint().height() + 28);
    return header;
}

void DeskListPane::addRow(QVBoxLayout* column, const desk::DeskRow& row, bool grayed, double now) {
    const auto& selected = viewModel_.selectedSessionId();
    const bool isSelected = selected && *selected == row.sessionId;
    auto* view = new DeskRowView(row, isSelected, viewModel_, grayed, now);
    view->onSelect = [this](const std::string& id) { viewModel_.select(id); };
    view->onRename = [this](const desk::DeskRow& chosen) { openRename(chosen); };
    column->addWidget(view);
}

void DeskListPane::reload(double now) {
    for (int i = 0; i < 3; ++i) {
        sortButtons_[i]->setStyleSheet(
            sortSheet(desk::kAllSortOptions[i] == viewModel_.sortOption()));
    }
    const int scrolled = scroll_->verticalScrollBar()->value();
    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("deskListRows"));
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const auto split = desk::DeskWorkerFold::split(viewModel_.visibleRows());
    for (const auto& row : split.main) addRow(column, row, false, now);

    workerHeader_ = nullptr;
    if (!split.worker.empty()) {
        workerHeader_ =
            groupHeader(qs(desk::DeskListTexts::workerFoldHeader(split.worker.size())), false);
        workerHeader_->setObjectName(QStringLiteral("workerFoldHeader"));
        connect(workerHeader_, &QPushButton::clicked, this,
                [this] { viewModel_.setWorkerFoldExpanded(!viewModel_.workerFoldExpanded()); });
        column->addWidget(workerHeader_);
        if (viewModel_.workerFoldExpanded()) {
            for (const auto& row : split.worker) addRow(column, row, false, now);
        }
    }

    hiddenHeader_ = nullptr;
    hiddenAlertShown_ = false;
    const auto hidden = viewModel_.hiddenRows();
    if (!hidden.empty()) {
        hiddenAlertShown_ = desk::DeskHiddenGroup::hasCompoundRedAlert(hidden, now);
        hiddenHeader_ =
            groupHeader(qs(desk::DeskListTexts::hiddenHeader(hidden.size())), hiddenAlertShown_);
        hiddenHeader_->setObjectName(QStringLiteral("hiddenGroupHeader"));
        connect(hiddenHeader_, &QPushButton::clicked, this,
                [this] { viewModel_.setHiddenGroupExpanded(!viewModel_.hiddenGroupExpanded()); });
        column->addWidget(hiddenHeader_);
        if (viewModel_.hiddenGroupExpanded()) {
            for (const auto& row : hidden) addRow(column, row, true, now);
        }
    }
    column->addStretch(1);

    if (QWidget* old = scroll_->takeWidget()) old->deleteLater();
    scroll_->setWidget(list);
    list->setStyleSheet(QStringLiteral("#deskListRows{background:transparent;}"));
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->verticalScrollBar()->setValue(scrolled);
}

std::vector<DeskRowView*> DeskListPane::rowViews() const {
    std::vector<DeskRowView*> views;
    if (QWidget* list = scroll_->widget()) {
        for (auto* view : list->findChildren<DeskRowView*>(Qt::FindDirectChildrenOnly)) {
            views.push_back(view);
        }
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
