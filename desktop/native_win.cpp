// The console, DPI awareness and caption theme of the Windows host, through its Qt-free pieces.
#include "desktop/native.h"
#include "desktop/win/console.h"
#include "desktop/win/dpi.h"
#include "desktop/win/theme.h"

namespace native {

void attachConsole() {
  winhost::attachConsole();
}

void preparePlatform() {
  winhost::usePerMonitorDpiAwareness();
}

void applyTitleBarTheme(WId window) {
  winhost::applyTitleBarTheme(reinterpret_cast<void*>(window));
}

bool isThemeChange(const QByteArray& eventType, void* message) {
  return eventType == "windows_generic_MSG" && winhost::isColorizationChange(message);
}

}  // namespace native
