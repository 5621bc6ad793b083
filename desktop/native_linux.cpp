// The window manager draws the title bar here and the terminal already has our output.
#include "desktop/native.h"

#include <QWidget>
#include <QWindow>

namespace desktop {

void attachConsole() {}

void preparePlatform() {}

void placeWindow(QWidget& window, QPoint origin, QSize size) {
  // the window manager's frame, as far as Qt knows it before the window is mapped
  window.resize(size.shrunkBy(window.windowHandle()->frameMargins()));
  window.move(origin);
}

void applyTitleBarTheme(WId) {}

bool isThemeChange(const QByteArray&, void*) {
  return false;
}

}  // namespace desktop
