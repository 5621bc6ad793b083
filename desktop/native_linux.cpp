// The window manager draws the title bar here and the terminal already has our output.
#include "desktop/native.h"

namespace desktop {

void attachConsole() {}

void preparePlatform() {}

void applyTitleBarTheme(WId) {}

bool isThemeChange(const QByteArray&, void*) {
  return false;
}

}  // namespace desktop
