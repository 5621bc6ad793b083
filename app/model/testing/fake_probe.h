// The connection check's internet probe with a fixed answer, delivered from the event loop.
#pragma once

#include <QTimer>

#include "app/model/internet_probe.h"

namespace app::testing {

class FakeProbe : public InternetProbe {
 public:
  explicit FakeProbe(std::optional<InternetAnswer> answer) : answer_(answer) {}
  void run(QObject* context, std::function<void(std::optional<InternetAnswer>)> done) override {
    QTimer::singleShot(0, context, [answer = answer_, done] { done(answer); });
  }

 private:
  std::optional<InternetAnswer> answer_;
};

}  // namespace app::testing
