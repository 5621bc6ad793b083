// The tray icon and its menu over QSystemTrayIcon.
#pragma once

#include <QMenu>
#include <QSystemTrayIcon>

#include "app/plugins.h"

namespace desktop {

// Owns the icon, the menu and the handler by value; every event passes through emitEvent, which
// drops it while no handler has been set.
class TrayPlugin : public app::Tray {
 public:
  TrayPlugin();
  void setIcon(const QString& path) override;
  void setToolTip(const QString& text) override;
  void setMenu(const std::vector<MenuItem>& items) override;
  void popUpMenu() override;
  void onEvent(std::function<void(const Event&)> handler) override;

 private:
  void emitEvent(const Event& event);

  QSystemTrayIcon icon_;
  QMenu menu_;
  std::function<void(const Event&)> handler_;
};

}  // namespace desktop
