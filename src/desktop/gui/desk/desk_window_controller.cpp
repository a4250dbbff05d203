#include "desktop/gui/desk/desk_window_controller.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "app/desk/desk_view_model.h"
#include "app/shell/window_frames.h"
#include "desktop/gui/desk/desk_board_rail.h"
#include "desktop/gui/desk/desk_root_view.h"
#include "desktop/gui/desk_colors.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/gui/widgets/window_fit.h"
#include "desktop/gui/widgets/window_frame_keeper.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp {

// The window itself: hides on close, and saves its frame once a move or resize has settled,
// since the toolkit reports every step of a drag and not its end.
class DeskWindow : public QWidget {
  public:
    explicit DeskWindow(DeskWindowController& controller) : controller_(controller) {
        settle_.setSingleShot(true);
        settle_.setInterval(400);
        QObject::connect(&settle_, &QTimer::timeout, this, [this] {
            if (isVisible()) controller_.saveFrameNow();
        });
    }

  protected:
    void closeEvent(QCloseEvent* event) override {
        event->accept();
        controller_.windowWillClose();
    }
    void moveEvent(QMoveEvent* event) override {
        QWidget::moveEvent(event);
        settle_.start();
    }
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        settle_.start();
    }

  private:
    DeskWindowController& controller_;
    QTimer settle_;
};

DeskWindowController::DeskWindowController(DeskWindowOptions options)
    : viewModel_(std::move(options.viewModel)),
      frameDefaults_(options.frameDefaults ? *options.frameDefaults : WindowFrameStore::defaults()),
      presentWindow_(options.presentWindow ? std::move(options.presentWindow) : presentFront) {
    rail_ = DeskBoardRailController::create(
        options.boardPagePath,
        options.standardDefaults ? *options.standardDefaults : UserDefaults::standard(),
        options.account ? options.account : [] { return ClaudeAccountInfo{}; });

    window_ = std::make_unique<DeskWindow>(*this);
    window_->setObjectName(QStringLiteral("TolvinDeskWindow"));
    window_->setWindowTitle(QString::fromLatin1(kTitle));
    WindowFit::apply(*window_, {kWidth, kHeight}, {kMinWidth, kMinHeight});
    WindowKeys::install(*window_);
    window_->setAutoFillBackground(true);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, DeskColor::bg0());
    window_->setPalette(palette);

    restoreFrameOrCentre(*window_, WindowFrameStore::kDeskWindow, frameDefaults_);

    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    root_ = new DeskRootView(*viewModel_, rail_ ? rail_->webView() : nullptr, window_.get());
    layout->addWidget(root_);
    viewModel_->onChange = [root = root_] { root->scheduleRefresh(); };
}

DeskWindowController::~DeskWindowController() {
    viewModel_->onChange = nullptr;
    // The rail goes before the window that holds its web view: the page answers its pending
    // scripts while it is destroyed, and only the rail's own teardown tells them it is closing.
    rail_.reset();
}

QWidget& DeskWindowController::window() const {
    return *window_;
}

void DeskWindowController::push(const std::optional<Feed>& feed,
                                const std::optional<std::string>& projectsRootProblem,
                                const std::optional<ReceiptTotals>& keptTotals) {
    viewModel_->update(feed, projectsRootProblem);
    if (rail_) rail_->push(feed, projectsRootProblem, keptTotals);
}

void DeskWindowController::show() {
    viewModel_->noteDeskWindowShown();
    presentWindow_(*window_);
}

bool DeskWindowController::isVisible() const {
    return window_->isVisible();
}

void DeskWindowController::saveFrameNow() {
    const QRect g = window_->geometry();
    WindowFrameStore::save({double(g.x()), double(g.y()), double(g.width()), double(g.height())},
                           WindowFrameStore::kDeskWindow, frameDefaults_);
}

void DeskWindowController::windowWillClose() {
    saveFrameNow();
    if (onWindowWillClose) onWindowWillClose();
}

}  // namespace tolvin::shellapp
