#pragma once

// The settings window: 460 by 620, no smaller than 380 by 420, titled "Tolvin settings", its
// frame kept under "TolvinSettingsWindow". Made once and kept; showing it again brings back
// the same window and view model.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "base/places/user_defaults.h"

class QWidget;

namespace tolvin::shellapp {

class SettingsRootView;
class SettingsViewModel;
class WindowFrameKeeper;

class SettingsWindowController : public QObject {
    Q_OBJECT

  public:
    static constexpr int kWidth = 460;
    static constexpr int kHeight = 620;
    static constexpr int kMinimumWidth = 380;
    static constexpr int kMinimumHeight = 420;
    static constexpr const char* kTitle = "Tolvin settings";

    // The view model is the program's to make (it wires the application's seams); without frame
    // defaults, the window-frame suite of this build; without a presenter, raise and activate.
    explicit SettingsWindowController(std::shared_ptr<SettingsViewModel> viewModel,
                                      std::optional<UserDefaults> frameDefaults = std::nullopt,
                                      std::function<void(QWidget&)> presentWindow = {});
    ~SettingsWindowController() override;

    void show();
    bool isVisible() const;
    void saveFrameNow();

    QWidget& window() const { return *window_; }
    SettingsRootView& rootView() const { return *rootView_; }
    SettingsViewModel& viewModel() const { return *viewModel_; }

    std::function<void()> onWindowWillClose;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::shared_ptr<SettingsViewModel> viewModel_;
    std::unique_ptr<QWidget> window_;
    SettingsRootView* rootView_ = nullptr;
    WindowFrameKeeper* frameKeeper_ = nullptr;
    std::function<void(QWidget&)> presentWindow_;
};

}  // namespace tolvin::shellapp
