// The Windows touches: the console, DPI awareness, the caption colour and its change message.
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

void applyTitleBarTheme(WId window) {
  desktop::win::applyTitleBarTheme(reinterpret_cast<void*>(window));
}

bool isThemeChange(const QByteArray& eventType, void* message) {
  return eventType == "windows_generic_MSG" && message &&
         desktop::win::isColorizationChange(message);
}

}  // namespace desktop
