#pragma once

// The status item's menu as the tray sees it: a tree of entries with their titles, check marks
// and enabled states, and the two views drawn from one tree: a QMenu for a popup or a button,
// and the D-Bus menu a panel draws itself. A chosen entry is named by its path of indices.
// The D-Bus menu numbers entries by what they stand for (`key`), not by where they stand, so
// that a click from a layout the panel fetched earlier still reaches the entry it showed.

#include <QString>
#include <functional>
#include <vector>

class QMenu;

namespace tolvin::tray {

struct TrayMenuEntry {
    QString title;  // empty for a separator
    // What the entry stands for, the same whatever its title says and wherever it stands
    // ("quit", "plan:pro"); unique among its siblings. Empty: its title stands for it.
    QString key;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
    bool enabled = true;
    QString toolTip;
    // An entry that may be chosen; information lines and submenu titles are not.
    bool triggers = false;
    std::vector<TrayMenuEntry> submenu;

    bool operator==(const TrayMenuEntry&) const = default;
};

// A line that only informs (no action, no submenu): drawn greyed, as a disabled entry, never
// highlighted as if it could be chosen.
inline bool isInformationLine(const TrayMenuEntry& entry) {
    return !entry.separator && !entry.triggers && entry.submenu.empty();
}

// Indices from the top of the tree down to one entry.
using TrayMenuPath = std::vector<int>;

using TrayMenuTrigger = std::function<void(const TrayMenuPath&)>;

// Clears `menu` (and its old submenus) and fills it with `entries`.
void fillMenu(QMenu& menu, const std::vector<TrayMenuEntry>& entries,
              const TrayMenuTrigger& trigger);

}  // namespace tolvin::tray
