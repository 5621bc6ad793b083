// The host's application object: an exception thrown by any event handler is logged as an
// unhandled error and the event loop goes on.
#pragma once

#include <QApplication>

#include "app/model/unhandled.h"

namespace app {

class GuardedApplication : public QApplication {
 public:
  using QApplication::QApplication;

  bool notify(QObject* receiver, QEvent* event) override {
    bool handled = true;
    runGuarded([&] { handled = QApplication::notify(receiver, event); });
    return handled;
  }
};

}  // namespace app
