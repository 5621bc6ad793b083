/*
 * Adapts a Qt tray icon and context menu to the app's tray interface. Activations of the icon and
 * clicks on menu entries both become Event values, which go to the single handler set by onEvent.
 * setMenu rebuilds the menu on every call, and popUpMenu shows it at the cursor.
 */
#include "desktop/tray_plugin.h"

#include <QCursor>
#include <QIcon>

namespace desktop {

TrayPlugin::TrayPlugin() {
  // The menu is not attached to the icon: the app decides when it pops up.
  QObject::connect(&icon_, &QSystemTrayIcon::activated,
                   [this](QSystemTrayIcon::ActivationReason reason) {
                     switch (reason) {
                       case QSystemTrayIcon::Trigger:
                         emitEvent({EventKind::leftDown, {}});
                         break;
                       case QSystemTrayIcon::Context:
                         emitEvent({EventKind::rightDown, {}});
                         break;
                       default:
                         // Double clicks, middle clicks and unknown activations all arrive as
                         // otherUp.
                         emitEvent({EventKind::otherUp, {}});
                         break;
                     }
                   });
}

void TrayPlugin::setIcon(const QString& path) {
  icon_.setIcon(QIcon(path));
  icon_.show();
}

void TrayPlugin::setToolTip(const QString& text) {
  icon_.setToolTip(text);
}

void TrayPlugin::setMenu(const std::vector<MenuItem>& items) {
  menu_.clear();
  for (const MenuItem& item : items) {
    // An item with an empty key becomes a separator and gets no action, so a menuClick event never
    // carries an empty key.
    if (item.key.isEmpty()) {
      menu_.addSeparator();
      continue;
    }
    QAction* action = menu_.addAction(item.label);
    QObject::connect(action, &QAction::triggered, [this, key = item.key] {
      emitEvent({EventKind::menuClick, key});
    });
  }
}

void TrayPlugin::popUpMenu() {
  menu_.popup(QCursor::pos());
}

void TrayPlugin::onEvent(std::function<void(const Event&)> handler) {
  handler_ = std::move(handler);
}

void TrayPlugin::emitEvent(const Event& event) {
  if (handler_) handler_(event);
}

}  // namespace desktop
