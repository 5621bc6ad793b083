// The Windows touches: the console, DPI awareness, the caption colour and its change message.
#include <QWidget>
#include <QtGlobal>

#include "desktop/console.h"
#include "desktop/dpi.h"
#include "desktop/native.h"
#include "desktop/theme.h"

namespace desktop {

void attachConsole() {
  desktop::win::attachConsole();
}

void preparePlatform() {
  desktop::win::usePerMonitorDpiAwareness();
  // Dark palette and theme-change events from the system, so the app's theme follows it.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "windows:darkmode=2");
  }
}

void placeWindow(QWidget& window, QPoint origin, QSize size) {
  // Qt's size and place first, so that it keeps them and does not fit the window to its contents
  // when it is shown; then the outer rectangle as the system measures the frame, which Qt does
  // not know exactly before the window is shown.
  window.resize(size);
  window.move(origin);
  desktop::win::placeWindow(reinterpret_cast<void*>(window.winId()), origin.x(), origin.y(),
                            size.width(), size.height());
}

void applyTitleBarTheme(WId window) {
  desktop::win::applyTitleBarTheme(reinterpret_cast<void*>(window));
}

bool isThemeChange(const QByteArray& eventType, void* message) {
  return eventType == "windows_generic_MSG" && message &&
         desktop::win::isColorizationChange(message);
}

}  // namespace desktop
