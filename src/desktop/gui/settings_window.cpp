#include "desktop/gui/settings_window.h"

#include <QEvent>
#include <QVBoxLayout>
#include <QWidget>

#include "app/settings/settings_view_model.h"
#include "app/shell/window_frames.h"
#include "desktop/gui/settings_cards.h"
#include "desktop/gui/widgets/present_front.h"
#include "desktop/gui/widgets/register_colors.h"
#include "desktop/gui/widgets/window_fit.h"
#include "desktop/gui/widgets/window_frame_keeper.h"
#include "desktop/gui/widgets/window_keys.h"

namespace tolvin::shellapp {

SettingsWindowController::SettingsWindowController(std::shared_ptr<SettingsViewModel> viewModel,
                                                   std::optional<UserDefaults> frameDefaults,
                                                   std::function<void(QWidget&)> presentWindow)
    : viewModel_(std::move(viewModel)),
      window_(std::make_unique<QWidget>()),
      presentWindow_(presentWindow ? std::move(presentWindow) : presentFront) {
    window_->setWindowTitle(QString::fromLatin1(kTitle));
    WindowFit::apply(*window_, {kWidth, kHeight}, {kMinimumWidth, kMinimumHeight});
    WindowKeys::install(*window_);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, Register::bg0());
    window_->setPalette(palette);
    window_->setAutoFillBackground(true);
    frameKeeper_ = new WindowFrameKeeper(*window_, WindowFrameStore::kSettingsWindow,
                                         frameDefaults.value_or(WindowFrameStore::defaults()));
    window_->installEventFilter(this);
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    rootView_ = new SettingsRootView(*viewModel_, window_.get());
    layout->addWidget(rootView_);
}

SettingsWindowController::~SettingsWindowController() {
    window_->removeEventFilter(this);
}

void SettingsWindowController::show() {
    // Availability and the mean line are asked afresh whenever the window comes up.
    rootView_->refresh();
    presentWindow_(*window_);
}

bool SettingsWindowController::isVisible() const {
    return window_->isVisible();
}

void SettingsWindowController::saveFrameNow() {
    frameKeeper_->saveNow();
}

bool SettingsWindowController::eventFilter(QObject* watched, QEvent* event) {
    // Filters run newest first, so the frame is stored here before the shell hears of it.
    if (watched == window_.get() && event->type() == QEvent::Close) {
        saveFrameNow();
        if (onWindowWillClose) onWindowWillClose();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace tolvin::shellapp
