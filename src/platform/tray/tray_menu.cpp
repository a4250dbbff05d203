/*
 * Builds a QMenu from the tree of entries, depth first, and ties each entry that can be chosen to
 * the trigger with its path of indices. A refill empties the menu first, so its actions carry
 * paths of the newest tree only.
 */
#include "platform/tray/tray_menu.h"

#include <QAction>
#include <QMenu>

namespace tolvin::tray {
namespace {

// An entry that only informs: greyed and never chosen, as a panel draws it from the exported
// menu, laid out as the other entries are.
void addInformationLine(QMenu& menu, const QString& title) {
    QAction* line = menu.addAction(title);
    line->setEnabled(false);
}

void addEntries(QMenu& menu, const std::vector<TrayMenuEntry>& entries, const TrayMenuPath& above,
                const TrayMenuTrigger& trigger) {
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const TrayMenuEntry& entry = entries[static_cast<std::size_t>(i)];
        // Separators and information lines use up an index too, so a path indexes the entries
        // directly: in Open, separator, Quit, the last is {2}.
        TrayMenuPath path = above;
        path.push_back(i);
        if (entry.separator) {
            menu.addSeparator();
            continue;
        }
        if (!entry.submenu.empty()) {
            QMenu* sub = menu.addMenu(entry.title);
            addEntries(*sub, entry.submenu, path, trigger);
            continue;
        }
        if (isInformationLine(entry)) {
            addInformationLine(menu, entry.title);
            continue;
        }
        QAction* action = menu.addAction(entry.title);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        action->setEnabled(entry.enabled);
        if (!entry.toolTip.isEmpty()) action->setToolTip(entry.toolTip);
        if (entry.triggers) {
            // The path is captured by value, as it ends with this pass of the loop.
            QObject::connect(action, &QAction::triggered, &menu,
                             [trigger, path] { trigger(path); });
        }
    }
    menu.setToolTipsVisible(true);
}

}  // namespace

void fillMenu(QMenu& menu, const std::vector<TrayMenuEntry>& entries,
              const TrayMenuTrigger& trigger) {
    menu.clear();
    // QMenu::clear leaves the submenu objects behind as children. They are collected before the
    // new ones are added, and deleted later in case one is still handling a click.
    for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    addEntries(menu, entries, {}, trigger);
}

}  // namespace tolvin::tray
