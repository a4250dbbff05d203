#pragma once

// The headless part of the desk window: the fixed widths of its panes, the saved list width,
// and the providers the window gives its view model when it builds the default one.

#include <functional>
#include <optional>

#include "base/files/file_system.h"
#include "base/places/user_defaults.h"

namespace tolvin::desk {

namespace DeskPaneLayout {
inline constexpr double railThreshold = 1000.0;  // the narrowest window that shows the rail
inline constexpr double railWidth = 360.0;
inline constexpr double listWidth = 360.0;  // the list's default width beside the rail
inline constexpr double minListWidth = 280.0;
bool showsRail(double width);
// The smaller of max(wanted, 280) and max(half the window, 280).
double clampedListWidth(double wanted, double windowWidth);
// The widest the detail pane's column grows: a comfortable reading measure.
inline constexpr double detailReadingWidth = 760.0;
// The list's width beside a detail pane that cannot use more than the reading measure: a wide
// window gives the list what the detail pane would leave empty, within the clamp above.
double listWidthBesideDetail(double listWidth, double panesWidth);
}  // namespace DeskPaneLayout

namespace DeskListWidthPreference {
// The number stored under "tolvin.desk_list_width" in the desk defaults, unclamped.
std::optional<double> load(const UserDefaults& deskDefaults);
}  // namespace DeskListWidthPreference

namespace DeskProviders {
// Asks afresh at each call: the plan override in the standard defaults, else the account
// facts of Claude Code's ".claude.json".
std::function<bool()> isCashState(UserDefaults standardDefaults, const FileSystem& fs);
}  // namespace DeskProviders

}  // namespace tolvin::desk
