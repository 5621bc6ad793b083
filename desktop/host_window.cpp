/*
 * Builds the top-level window that hosts the app module's root widget and also serves as the
 * module's window-management plug-in. create() makes the platform plug-ins and hands them, with
 * the arguments and the assets path, to AppModule::load; it then lays out the returned view.
 * firstFrame() renders once while the window is still hidden and then shows it unless started
 * hidden. When the view itself starts hidden, the event filter waits for it to be shown first.
 * Close, activation, state, resize and move events become Event values for the onEvent handler,
 * and none are sent once destroying_ is set.
 */
#include "desktop/host_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QImage>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>
#include <cstdio>

#include "desktop/app_module.h"
#include "desktop/native.h"
#include "desktop/secure_store.h"
#include "desktop/system_plugins.h"
#include "desktop/tray_plugin.h"

namespace desktop {
namespace {

// The outer rectangle, frame included, in logical pixels, handed to placeWindow before the window
// is ever shown.
constexpr QPoint kOrigin{80, 60};
constexpr QSize kSize{1100, 720};

}  // namespace

HostWindow::HostWindow() {
  setWindowTitle(QStringLiteral("veltrano"));
}

HostWindow::~HostWindow() {
  // The app's view holds the plug-ins; it goes first.
  delete view_;
}

bool HostWindow::create(const QString& dataDir, const QStringList& args, bool hidden) {
  const QString assetsDir = QDir(dataDir).filePath(QStringLiteral("assets"));
  setWindowIcon(QIcon(QDir(assetsDir).filePath(QStringLiteral("tray.ico"))));
  // winId() makes the widget a native window, so the title bar theme and the placement can act on
  // it before show.
  desktop::applyTitleBarTheme(winId());
  desktop::placeWindow(*this, kOrigin, kSize);

  // The plug-ins are owned here; the destructor deletes view_ before these members go, so the view
  // never outlives a plug-in it was given.
  secureStore_ = makeSecureStore();
  screen_ = std::make_unique<ScreenPlugin>(this);
  tray_ = std::make_unique<TrayPlugin>();
  urls_ = std::make_unique<UrlPlugin>();

  // Registered in this order: secure storage, screen, tray, URL launching, window management.
  app::StartInfo info;
  info.plugins.secureStorage = secureStore_.get();
  info.plugins.screen = screen_.get();
  info.plugins.tray = tray_.get();
  info.plugins.urls = urls_.get();
  info.plugins.window = this;
  info.args = args;
  info.assetsDir = assetsDir;

  module_ = std::make_unique<AppModule>();
  view_ = module_->load(QDir(dataDir).filePath(QStringLiteral("app.so")), info);
  // This covers both a module file that gives no view and one that could not be loaded; main turns
  // false into exit code 1.
  if (!view_) {
    std::fputs("Failed to create view controller.\n", stderr);
    return false;
  }
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  view_->setFocus();

  startHidden_ = hidden;
  if (view_->isHidden()) {
    view_->installEventFilter(this);  // the app is still starting: wait for its first screen
  } else {
    // Queued, so firstFrame runs from the event loop after create returns and after work the view
    // queued earlier.
    QTimer::singleShot(0, this, &HostWindow::firstFrame);
  }
  return true;
}

bool HostWindow::eventFilter(QObject* watched, QEvent* event) {
  // ShowToParent arrives when the app shows its hidden view; the filter is removed at once so
  // later hide and show cycles do not run firstFrame again.
  if (watched == view_ && event->type() == QEvent::ShowToParent) {
    view_->removeEventFilter(this);
    QTimer::singleShot(0, this, &HostWindow::firstFrame);
  }
  return QWidget::eventFilter(watched, event);
}

// Renders the first frame while still hidden, so the window never appears empty.
void HostWindow::firstFrame() {
  // The image is sized in device pixels: a 1000x700 client at ratio 1.5 gives 1500x1050. Rendering
  // into it lays out and paints the view before the window appears.
  QImage frame(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
  frame.setDevicePixelRatio(devicePixelRatioF());
  render(&frame);
  if (!startHidden_) showNormal();
  update();
}

void HostWindow::show() {
  QWidget::show();
  raise();
  activateWindow();
}

void HostWindow::hide() {
  QWidget::hide();
}

void HostWindow::restore() {
  // Only the minimized bit is cleared, so a maximized window that was minimized comes back
  // maximized.
  if (isMinimized()) setWindowState(windowState() & ~Qt::WindowMinimized);
}

void HostWindow::focus() {
  activateWindow();
  if (view_) view_->setFocus();
}

bool HostWindow::isMinimized() const {
  return QWidget::isMinimized();
}

void HostWindow::setPreventClose(bool prevent) {
  preventClose_ = prevent;
}

void HostWindow::destroy() {
  destroying_ = true;
  QWidget::hide();
  QApplication::quit();
}

void HostWindow::onEvent(std::function<void(Event)> handler) {
  handler_ = std::move(handler);
}

void HostWindow::emitEvent(Event event) {
  // Nothing reaches the app after destroy() or an accepted close, while the program is quitting.
  if (handler_ && !destroying_) handler_(event);
}

void HostWindow::closeEvent(QCloseEvent* event) {
  if (preventClose_ && !destroying_) {
    event->ignore();
    emitEvent(Event::close);
    return;
  }
  event->accept();
  destroying_ = true;
  QApplication::quit();
}

void HostWindow::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ActivationChange) {
    emitEvent(isActiveWindow() ? Event::focus : Event::blur);
    // When the window is activated, keyboard focus is put back into the view if it sits elsewhere.
    if (isActiveWindow() && view_ && !view_->isAncestorOf(QApplication::focusWidget()))
      view_->setFocus();
  } else if (event->type() == QEvent::WindowStateChange) {
    const auto before = static_cast<QWindowStateChangeEvent*>(event)->oldState();
    const auto now = windowState();
    if (now & Qt::WindowMinimized) {
      emitEvent(Event::minimize);
    } else if (now & Qt::WindowFullScreen) {
      emitEvent(Event::fullScreen);
    } else if (now & Qt::WindowMaximized) {
      emitEvent(Event::maximize);
    } else if (before & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen)) {
      emitEvent(Event::restore);
    }
  }
  QWidget::changeEvent(event);
}

void HostWindow::resizeEvent(QResizeEvent* event) {
  emitEvent(Event::resize);
  QWidget::resizeEvent(event);
}

void HostWindow::moveEvent(QMoveEvent* event) {
  emitEvent(Event::move);
  QWidget::moveEvent(event);
}

bool HostWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (desktop::isThemeChange(eventType, message)) desktop::applyTitleBarTheme(winId());
  return QWidget::nativeEvent(eventType, message, result);
}

}  // namespace desktop
