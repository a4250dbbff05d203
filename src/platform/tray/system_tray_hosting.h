#pragma once

// The status item as an X11 tray icon, where no StatusNotifierWatcher runs. Such trays show an
// icon only, so the figure is painted into it. The tray does not say where its icon sits, so a
// click is placed where the pointer is.

#include <QSystemTrayIcon>

#include "platform/tray/status_item_hosting.h"

namespace tolvin::tray {

class SystemTrayHosting final : public StatusItemHosting {
  public:
    SystemTrayHosting();
    ~SystemTrayHosting() override;

    Kind kind() const override { return Kind::systemTray; }
    void draw(const StatusItemLook& look) override;
    void setMenu(QMenu* menu) override;
    void setMenuEntries(const std::vector<TrayMenuEntry>&) override {}
    void withdraw() override { tray_.hide(); }

    QSystemTrayIcon& trayIcon() { return tray_; }

  private:
    QSystemTrayIcon tray_;
};

}  // namespace tolvin::tray
