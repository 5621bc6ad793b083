// A stand-in app module for the host's test. PROBE_MODE=fail gives no view; otherwise the view
// reports, once the host has had its first frame, whether the window is shown, then ends the app.
// PROBE_MODE=throw also throws from an event handler first, as a faulty app would;
// PROBE_MODE=starting keeps the view hidden while the app would run its start-up steps, and
// reports a window shown meanwhile as "empty=1".
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <stdexcept>

#include "app/plugins.h"

namespace {

class ProbeView : public QWidget {
 public:
  explicit ProbeView(app::WindowManager* window) : window_(window) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    if (painted_) return;
    painted_ = true;
    // Give the host's first-frame step time to finish before looking at the window.
    QTimer::singleShot(300, this, [this] {
      std::printf("visible=%d\n", window()->isVisible() ? 1 : 0);
      std::fflush(stdout);
      window_->destroy();
    });
  }

 private:
  app::WindowManager* window_;
  bool painted_ = false;
};

}  // namespace

extern "C" Q_DECL_EXPORT QWidget* veltranoAppCreate(const app::StartInfo* info) {
  if (qEnvironmentVariable("PROBE_MODE") == QLatin1String("fail")) return nullptr;
  if (!info->plugins.secureStorage || !info->plugins.screen || !info->plugins.tray ||
      !info->plugins.urls || !info->plugins.window) {
    return nullptr;
  }
  std::printf("args=%s\n", info->args.join(QLatin1Char('|')).toUtf8().constData());
  auto* view = new ProbeView(info->plugins.window);
  const QString mode = qEnvironmentVariable("PROBE_MODE");
  if (mode == QLatin1String("throw")) {
    QTimer::singleShot(0, view, [] { throw std::runtime_error("проба"); });
  }
  if (mode == QLatin1String("starting")) {
    view->hide();
    // the start-up ends after all that the host queued while it made the window
    QMetaObject::invokeMethod(
        view,
        [view] {
          QMetaObject::invokeMethod(
              view,
              [view] {
                if (view->window()->isVisible()) std::printf("empty=1\n");
                view->show();
              },
              Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
  }
  return view;
}
