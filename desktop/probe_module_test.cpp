// A stand-in app module for the host's test. PROBE_MODE=fail gives no view; otherwise the view
// reports, once the host has had its first frame, whether the window is shown, then ends the app.
#include <QTimer>
#include <QWidget>
#include <cstdio>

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
  return new ProbeView(info->plugins.window);
}
