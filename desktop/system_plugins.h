// The small plug-ins: screen information and URL launching.
#pragma once

#include "app/plugins.h"

namespace desktop {

class ScreenPlugin : public app::ScreenInfo {
 public:
  explicit ScreenPlugin(const QWidget* window) : window_(window) {}
  QSize logicalSize() const override;
  qreal devicePixelRatio() const override;

 private:
  const QWidget* window_;
};

class UrlPlugin : public app::UrlLauncher {
 public:
  bool open(const QUrl& url) override;
};

}  // namespace desktop
