// The tray icon and the window's events: closing only hides the window; the tray menu opens it,
// connects or disconnects, and quits; the tooltip tells whether the tunnel is up.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <vector>

#include "app/plugins.h"

namespace app {

class TrayController : public QObject {
  Q_OBJECT
 public:
  TrayController(Tray* tray, WindowManager* window, QString assetsDir, QObject* parent = nullptr);

  // The start-up step "окно": window events, the icon, the tooltip and the menu.
  void setUp();
  // From the status poll, once a second: whether the connection state is "on".
  void setConnected(bool connected);
  // The current main screen's toggle; kept when that screen goes.
  void setConnectAction(std::function<void()> action) { connectAction_ = std::move(action); }

  bool connected() const { return connected_; }
  static std::vector<Tray::MenuItem> menu(bool connected);
  static QString toolTip(bool connected);

  void handleTrayEvent(const Tray::Event& event);
  void handleWindowEvent(WindowManager::Event event);

 private:
  void showWindow();

  Tray* tray_;
  WindowManager* window_;
  QString assetsDir_;
  std::function<void()> connectAction_;
  bool connected_ = false;
};

}  // namespace app
