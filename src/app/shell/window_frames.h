#pragma once

// Window frames kept between runs, one text value per window in the user defaults, and the
// count of open ordinary windows that decides whether the application shows in the dock and
// task switcher (regular) or only in the tray (accessory).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/shell/install_layout.h"
#include "base/places/user_defaults.h"

namespace tolvin::shellapp {

struct WindowFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    bool operator==(const WindowFrame&) const = default;
};

namespace WindowFrameStore {

inline constexpr const char* kKeyPrefix = "tolvin.window_frame.";
inline constexpr const char* kDeskWindow = "TolvinDeskWindow";
inline constexpr const char* kStatementWindow = "TolvinStatementWindow";
inline constexpr const char* kSettingsWindow = "TolvinSettingsWindow";
inline constexpr const char* kInstalledSuite = UserDefaults::kStandardDomain;
inline constexpr const char* kDevSuite = UserDefaults::kDevDomain;

// The installed application's suite, or the ".dev" suite for a build run from its folder.
UserDefaults defaults(bool installed = isInstalled());

// "x,y,w,h": each number in its shortest form that reads back the same, with ".0" after a
// whole number ("100.0,200.5,800.0,600.0").
std::string format(const WindowFrame& frame);
// The text split on ",", empty pieces dropped, pieces that are not numbers dropped; a frame
// when exactly four numbers remain.
std::optional<WindowFrame> parse(std::string_view text);

std::optional<WindowFrame> load(std::string_view name, const UserDefaults& defaults);
// Stored unchecked (a zero or negative size too); never fails.
void save(const WindowFrame& frame, std::string_view name, const UserDefaults& defaults);

}  // namespace WindowFrameStore

// Counts the ordinary windows (onboarding, desk, statement, settings) that are open and
// switches between the two lives on the first open and the last close. Main thread only.
class WindowLifeCoordinator {
  public:
    enum class Life { regular, accessory };

    int openWindowCount() const { return openWindowCount_; }
    Life life() const { return life_; }
    int switchCount() const { return switchCount_; }

    // Called after each change of life.
    std::function<void(Life)> onLifeChanged;

    void windowOpened();
    // Nothing at all when no window is counted open.
    void windowClosed();

  private:
    void switchTo(Life life);

    int openWindowCount_ = 0;
    Life life_ = Life::accessory;
    int switchCount_ = 0;
};

}  // namespace tolvin::shellapp
