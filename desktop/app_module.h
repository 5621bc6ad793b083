// Loads the app module (data/app.so) by path and asks it for the root view.
#pragma once

#include <QLibrary>

#include "app/plugins.h"

namespace desktop {

class AppModule {
 public:
  // nullptr when the module cannot be loaded, lacks the entry point or gives no view.
  // The module stays loaded for the life of the process: the view's code lives in it.
  QWidget* load(const QString& path, const app::StartInfo& info);

 private:
  QLibrary library_;
};

}  // namespace desktop
