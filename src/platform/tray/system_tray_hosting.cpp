#include "platform/tray/system_tray_hosting.h"

#include <QCursor>

namespace tolvin::tray {

SystemTrayHosting::SystemTrayHosting() {
    QObject::connect(&tray_, &QSystemTrayIcon::activated,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // The icon's geometry under XEmbed is not where the icon shows.
                         if (reason == QSystemTrayIcon::Trigger) leftClicked(QCursor::pos());
                     });
}

SystemTrayHosting::~SystemTrayHosting() {
    tray_.hide();
}

void SystemTrayHosting::draw(const StatusItemLook& look) {
    tray_.setIcon(look.glyphAndFigure);
    tray_.setToolTip(look.toolTip);
    // Shown once it has an icon to show.
    if (!tray_.isVisible()) tray_.show();
}

void SystemTrayHosting::setMenu(QMenu* menu) {
    tray_.setContextMenu(menu);
}

}  // namespace tolvin::tray
