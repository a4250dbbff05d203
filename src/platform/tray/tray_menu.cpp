#include "platform/tray/tray_menu.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QStyle>
#include <QWidgetAction>

namespace tolvin::tray {
namespace {

// Text in the menu's own font, greyed as a panel draws such a line, indented as the entries'
// titles are, that no pointer highlights.
void addInformationLine(QMenu& menu, const QString& title) {
    auto* line = new QWidgetAction(&menu);
    auto* label = new QLabel(title, &menu);
    label->setTextFormat(Qt::PlainText);
    label->setEnabled(false);
    const int indent = menu.style()->pixelMetric(QStyle::PM_MenuHMargin, nullptr, &menu) +
                       menu.style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, &menu) + 4;
    label->setContentsMargins(indent + menu.fontMetrics().height(), 3, indent, 3);
    line->setDefaultWidget(label);
    menu.addAction(line);
}

void addEntries(QMenu& menu, const std::vector<TrayMenuEntry>& entries, const TrayMenuPath& above,
                const TrayMenuTrigger& trigger) {
    for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
        const TrayMenuEntry& entry = entries[static_cast<std::size_t>(i)];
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
    for (QMenu* sub : menu.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) sub->deleteLater();
    addEntries(menu, entries, {}, trigger);
}

}  // namespace tolvin::tray
