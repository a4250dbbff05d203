#include "desktop/gui/desk/desk_root_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>
#include <chrono>
#include <cmath>

#include "app/desk/desk_format.h"
#include "app/desk/desk_pane_layout.h"
#include "app/desk/desk_view_model.h"
#include "desktop/gui/desk/desk_detail_pane.h"
#include "desktop/gui/desk/desk_list_pane.h"
#include "desktop/gui/desk/desk_widgets.h"
#include "desktop/gui/desk_colors.h"
#include "desktop/gui/widgets/register_controls.h"

namespace tolvin::shellapp {
namespace {

using namespace DeskUi;
using desk::DeskPaneLayout::railWidth;

// A transparent strip 6 wide between the list and the detail pane that takes the drag.
class DividerHandle : public QWidget {
  public:
    explicit DividerHandle(DeskRootView* root) : QWidget(root), root_(root) {
        setObjectName(QStringLiteral("deskDivider"));
        setCursor(Qt::SplitHCursor);
    }

  protected:
    void mousePressEvent(QMouseEvent* event) override {
        startX_ = event->globalPosition().x();
        moved_ = false;
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const double translation = event->globalPosition().x() - startX_;
        if (!moved_ && std::abs(translation) < 1) return;
        moved_ = true;
        root_->dividerMoved(translation);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (moved_) root_->dividerReleased(event->globalPosition().x() - startX_);
        moved_ = false;
    }

  private:
    DeskRootView* root_;
    double startX_ = 0;
    bool moved_ = false;
};

// The row of panes; draws the rule along the rail's trailing edge.
class PaneRow : public QWidget {
  public:
    using QWidget::QWidget;
    bool railRule = false;
    std::function<void()> onResize;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), DeskColor::bg0());
        if (railRule) p.fillRect(QRect(int(railWidth) - 1, 0, 1, height()), DeskColor::rule());
    }
    void resizeEvent(QResizeEvent*) override {
        if (onResize) onResize();
    }
};

}  // namespace

DeskRootView::DeskRootView(desk::DeskViewModel& viewModel, QWidget* boardRail, QWidget* parent)
    : QWidget(parent), viewModel_(viewModel), rail_(boardRail) {
    setObjectName(QStringLiteral("deskRoot"));
    setMinimumSize(640, 420);
    clock = [] {
        using namespace std::chrono;
        return duration<double>(system_clock::now().time_since_epoch()).count();
    };
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    header_ = new QWidget(this);
    auto* header = new QHBoxLayout(header_);
    header->setContentsMargins(20, 16, 20, 12);
    auto* wordmark = new QLabel(QStringLiteral("tolvin"), header_);
    QFont markFont = wordmarkFont(18);
    markFont.setLetterSpacing(QFont::AbsoluteSpacing, -0.36);
    wordmark->setFont(markFont);
    QPalette palette = wordmark->palette();
    palette.setColor(QPalette::WindowText, DeskColor::t1());
    wordmark->setPalette(palette);
    header->addWidget(wordmark, 0, Qt::AlignBaseline);
    header->addStretch(1);
    revealFailure_ = label(QString(), {11, QFont::Normal, false, DeskColor::t1()}, header_);
    revealFailure_->setObjectName(QStringLiteral("revealFailureLabel"));
    revealFailure_->hide();
    header->addWidget(revealFailure_, 0, Qt::AlignBaseline);
    header->addSpacing(16);
    updated_ = label(QString(), {11, QFont::Normal, true, DeskColor::t2()}, header_);
    updated_->setObjectName(QStringLiteral("updatedLabel"));
    header->addWidget(updated_, 0, Qt::AlignBaseline);
    column->addWidget(header_);
    // Where every chat would be read from: a root that cannot be read is said across the whole
    // window, above the list that would otherwise only read "no chats yet". It names a folder,
    // whose path may be longer than the window is wide.
    rootProblem_ = wrapping(QString(), {12, QFont::Normal, false, DeskColor::t0()}, this);
    rootProblem_->setObjectName(QStringLiteral("rootProblemLabel"));
    rootProblem_->setContentsMargins(20, 0, 20, 10);
    rootProblem_->hide();
    column->addWidget(rootProblem_);
    column->addWidget(hLine(DeskColor::hairline(), this));

    auto* paneRow = new PaneRow(this);
    paneRow->onResize = [this] { layoutPanes(); };
    paneRow_ = paneRow;
    column->addWidget(paneRow_, 1);
    if (rail_) rail_->setParent(paneRow_);
    list_ = new DeskListPane(viewModel_, paneRow_);
    emptyList_ = new QLabel(paneRow_);
    emptyList_->setObjectName(QStringLiteral("emptyList"));
    emptyList_->setAlignment(Qt::AlignCenter);
    emptyList_->setFont(DeskUi::font(13));
    emptyList_->setStyleSheet(
        QStringLiteral("QLabel{color:%1;background:%2;border-right:1px solid %3;}")
            .arg(DeskColor::css(DeskColor::t2()), DeskColor::css(DeskColor::bg0()),
                 DeskColor::css(DeskColor::rule())));
    detail_ = new DeskDetailPane(
        viewModel_, [this] { return clock(); }, paneRow_);
    detail_->onRename = [this](const desk::DeskRow& row) { list_->openRename(row); };
    divider_ = new DividerHandle(this);
    divider_->setParent(paneRow_);

    refresh_.setSingleShot(true);
    refresh_.setInterval(0);
    // A refresh asked for just before the desk closed waits for it to show again, as one asked
    // for while it was closed does.
    connect(&refresh_, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            refreshNow();
        } else {
            refreshWhenShown_ = true;
        }
    });
    refreshNow();
}

void DeskRootView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), DeskColor::bg0());
}

void DeskRootView::scheduleRefresh() {
    // A closed desk draws nothing: it catches up when it shows again.
    if (!isVisible()) {
        refreshWhenShown_ = true;
        return;
    }
    if (!refresh_.isActive()) refresh_.start();
}

void DeskRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (refreshWhenShown_) refreshNow();
}

void DeskRootView::refreshNow() {
    refresh_.stop();
    refreshWhenShown_ = false;
    const double now = clock();
    const auto& feed = viewModel_.feed();
    std::optional<std::string> when;
    if (feed) when = desk::DeskFormat::dayQualifiedClockTime(feed->generatedAt, now);
    updated_->setText(when ? qs("updated " + *when) : QString());
    updated_->setVisible(when.has_value());
    const auto& revealFailure = viewModel_.fileRevealFailureLine();
    revealFailure_->setText(revealFailure ? qs(*revealFailure) : QString());
    revealFailure_->setVisible(revealFailure.has_value());
    const auto& rootProblem = viewModel_.projectsRootProblem();
    rootProblem_->setText(rootProblem ? qs(*rootProblem) : QString());
    rootProblem_->setVisible(rootProblem.has_value());
    const bool anyRows = !viewModel_.rows().empty();
    if (anyRows) list_->reload(now);
    emptyList_->setText(qs(desk::DeskListTexts::emptyList(feed.has_value())));
    list_->setVisible(anyRows);
    emptyList_->setVisible(!anyRows);
    detail_->reload();
    layoutPanes();
}

double DeskRootView::defaultListWidth() const {
    // Until the divider is dragged, a wide window gives the list what the detail pane's reading
    // column would leave empty.
    return desk::DeskPaneLayout::listWidthBesideDetail(
        desk::DeskDividerDragState::defaultWidth(width()), panesWidth());
}

bool DeskRootView::railShown() const {
    return rail_ && desk::DeskPaneLayout::showsRail(width());
}

double DeskRootView::panesWidth() const {
    // The rail's width is not the list's to share: at the list's widest, the detail pane keeps
    // as much room as the list.
    return railShown() ? width() - railWidth : width();
}

double DeskRootView::listWidth() const {
    return drag_.renderedWidth(viewModel_.listPaneWidth(), defaultListWidth(), panesWidth());
}

void DeskRootView::layoutPanes() {
    const int height = paneRow_->height();
    int x = 0;
    const bool rail = railShown();
    auto* row = static_cast<PaneRow*>(paneRow_);
    // A repaint of the row repaints every pane in it, the web view too: only when the rule it
    // draws itself comes or goes. Panes that move or change size repaint on their own.
    if (row->railRule != rail) {
        row->railRule = rail;
        row->update();
    }
    if (rail_) {
        rail_->setVisible(rail);
        if (rail) {
            rail_->setGeometry(0, 0, int(railWidth) - 1, height);
            x = int(railWidth);
        }
    }
    const int list = int(std::lround(listWidth()));
    list_->setGeometry(x, 0, list, height);
    emptyList_->setGeometry(x, 0, list, height);
    x += list;
    divider_->setGeometry(x - 3, 0, 6, height);
    detail_->setGeometry(x, 0, std::max(0, paneRow_->width() - x), height);
    divider_->raise();
}

void DeskRootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutPanes();
}

void DeskRootView::dividerMoved(double translation) {
    drag_.moved(translation, viewModel_.listPaneWidth(), defaultListWidth(), panesWidth());
    layoutPanes();
}

void DeskRootView::dividerReleased(double translation) {
    const double width =
        drag_.ended(translation, viewModel_.listPaneWidth(), defaultListWidth(), panesWidth());
    viewModel_.setListPaneWidth(width);
    layoutPanes();
}

void DeskRootView::showStatusMenu(QMenu* menu, const QString& notice) {
    if (statusMenuButton_ == nullptr) {
        statusMenuButton_ = button(QStringLiteral("menu"), ButtonLook::quietLink, header_);
        statusMenuButton_->setObjectName(QStringLiteral("statusMenuButton"));
        statusMenuButton_->setStyleSheet(
            statusMenuButton_->styleSheet() +
            QStringLiteral("QPushButton::menu-indicator{image:none;}"));
        // Drawn over the dark desk, the menu is dark too.
        menu->setStyleSheet(registerMenuStyle());
        statusMenuButton_->setMenu(menu);
        header_->layout()->addWidget(statusMenuButton_);
    }
    if (notice.isEmpty() || statusNotice_ != nullptr) return;
    statusNotice_ = wrapping(notice, {11, QFont::Normal, false, DeskColor::t2()}, this);
    statusNotice_->setObjectName(QStringLiteral("statusNotice"));
    statusNotice_->setContentsMargins(20, 0, 20, 10);
    // Under the header, above its rule.
    static_cast<QVBoxLayout*>(layout())->insertWidget(1, statusNotice_);
}

void DeskRootView::dropStatusMenu() {
    // Later: the button's own menu may be what asked for this.
    if (statusMenuButton_ != nullptr) {
        // The menu is the tray's own again: it takes the panel's look back.
        if (QMenu* menu = statusMenuButton_->menu()) menu->setStyleSheet(QString());
        statusMenuButton_->deleteLater();
    }
    if (statusNotice_ != nullptr) statusNotice_->deleteLater();
    statusMenuButton_ = nullptr;
    statusNotice_ = nullptr;
}

}  // namespace tolvin::shellapp
