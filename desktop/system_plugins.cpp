#include "desktop/system_plugins.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace desktop {
namespace {

const QScreen* screenOf(const QWidget* window) {
  const QScreen* screen = window->screen();
  return screen ? screen : QGuiApplication::primaryScreen();
}

}  // namespace

QSize ScreenPlugin::logicalSize() const {
  const QScreen* screen = screenOf(window_);
  return screen ? screen->size() : QSize();
}

qreal ScreenPlugin::devicePixelRatio() const {
  const QScreen* screen = screenOf(window_);
  return screen ? screen->devicePixelRatio() : 1.0;
}

bool UrlPlugin::open(const QUrl& url) {
  // Only web pages: a link from the server must never start a local program or open a file.
  if (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) return false;
  return QDesktopServices::openUrl(url);
}

}  // namespace desktop
