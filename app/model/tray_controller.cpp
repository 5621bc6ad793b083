/*
 * Keeps the tray icon, tool tip and menu matched to the connection state and turns tray and window
 * events into window actions. setUp must run first: it makes closing the window hide it and
 * registers handlers that hold a QPointer. Events that arrive after the controller is destroyed
 * are therefore ignored.
 */
#include "app/model/tray_controller.h"

#include <QPointer>

namespace app {

TrayController::TrayController(Tray* tray, WindowManager* window, QString assetsDir,
                               QObject* parent)
    : QObject(parent), tray_(tray), window_(window), assetsDir_(std::move(assetsDir)) {}

std::vector<Tray::MenuItem> TrayController::menu(bool connected) {
  // The entry with an empty key and text is the separator; only the toggle entry's text depends on
  // connected.
  return {{QStringLiteral("open"), QStringLiteral("Открыть orbisel")},
          {QStringLiteral("toggle"),
           connected ? QStringLiteral("Отключить") : QStringLiteral("Подключить")},
          {QString(), QString()},
          {QStringLiteral("quit"), QStringLiteral("Выход")}};
}

QString TrayController::toolTip(bool connected) {
  return connected ? QStringLiteral("orbisel: подключено") : QStringLiteral("orbisel: отключено");
}

void TrayController::setUp() {
  QPointer<TrayController> self(this);
  if (window_) {
    window_->setPreventClose(true);
    window_->onEvent([self](WindowManager::Event event) {
      if (self) self->handleWindowEvent(event);
    });
  }
  if (tray_) {
    tray_->setIcon(assetsDir_ + QStringLiteral("/tray.ico"));
    tray_->setToolTip(QStringLiteral("orbisel"));
    tray_->onEvent([self](const Tray::Event& event) {
      if (self) self->handleTrayEvent(event);
    });
    tray_->setMenu(menu(false));
  }
}

void TrayController::setConnected(bool connected) {
  // Repeating the same state does nothing, so repeated calls do not rebuild the menu.
  if (connected == connected_) return;
  connected_ = connected;
  if (!tray_) return;
  tray_->setToolTip(toolTip(connected));
  tray_->setMenu(menu(connected));
}

void TrayController::showWindow() {
  if (!window_) return;
  if (window_->isMinimized()) window_->restore();
  window_->show();
  window_->focus();
}

void TrayController::handleTrayEvent(const Tray::Event& event) {
  switch (event.kind) {
    case Tray::EventKind::leftDown:
      showWindow();
      return;
    case Tray::EventKind::rightDown:
      if (tray_) tray_->popUpMenu();
      return;
    case Tray::EventKind::otherUp:
      return;
    case Tray::EventKind::menuClick:
      break;
  }
  // A clicked key counts only if the current menu has it, which drops the separator's empty key
  // and any unknown key.
  if (event.key.isEmpty()) return;
  bool known = false;
  for (const auto& item : menu(connected_)) known = known || item.key == event.key;
  if (!known) return;
  if (event.key == QLatin1String("open")) {
    showWindow();
  } else if (event.key == QLatin1String("toggle")) {
    // toggle does nothing until a connect action has been set.
    if (connectAction_) connectAction_();
  } else if (event.key == QLatin1String("quit")) {
    // quit only destroys the window; this code never ends the application.
    if (window_) window_->destroy();
  }
}

void TrayController::handleWindowEvent(WindowManager::Event event) {
  // Closing only hides the window, and setPreventClose(true) in setUp keeps it from closing.
  if (event == WindowManager::Event::close && window_) window_->hide();
}

}  // namespace app
