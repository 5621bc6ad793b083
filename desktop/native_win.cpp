// The Windows touches: the console, DPI awareness, the caption colour and its change message.
#include <QtGlobal>

#include "desktop/native.h"
#include "desktop/console.h"
#include "desktop/dpi.h"
#include "desktop/theme.h"

namespace native {

void attachConsole() {
  winhost::attachConsole();
}

void preparePlatform() {
  winhost::usePerMonitorDpiAwareness();
  // Dark palette and theme-change events from the system, so the app's theme follows it.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "windows:darkmode=2");
  }
}

void applyTitleBarTheme(WId window) {
  winhost::applyTitleBarTheme(reinterpret_cast<void*>(window));
}

bool isThemeChange(const QByteArray& eventType, void* message) {
  return eventType == "windows_generic_MSG" && message && winhost::isColorizationChange(message);
}

}  // namespace native
