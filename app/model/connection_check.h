// The connection check screen's model: five checks one after another (the device's internet, the
// account server, the access, the tunnel, whether traffic goes through it), each result shown as
// soon as it is known, a verdict, and the findings sent to support on request.
#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "app/model/check_steps.h"
#include "app/model/internet_probe.h"
#include "app/model/support.h"

namespace app {

class ConnectionCheck : public QObject {
  Q_OBJECT
 public:
  // Runs the check at once. A null `probe` uses the network with the build's addresses.
  explicit ConnectionCheck(Support support, std::unique_ptr<InternetProbe> probe = nullptr,
                           QObject* parent = nullptr);
  ~ConnectionCheck() override;

  const CheckSteps& steps() const { return steps_; }
  // Covers a run and a report send alike: neither button works while it is set.
  bool running() const { return running_; }
  bool reportSent() const { return reportSent_; }
  const std::optional<QString>& verdict() const { return verdict_; }
  bool canSendReport() const { return !running_ && !reportSent_ && verdict_.has_value(); }

  // "Проверить ещё раз": a new run from fresh steps; ignored while running.
  void run();
  // "Отправить отчёт в поддержку"; ignored unless canSendReport().
  void sendReport();

 signals:
  void changed();
  // A text for the message bar (4 s).
  void message(const QString& text);

 private:
  void checkAccount();
  void finish(const std::optional<QString>& via);

  Support support_;
  std::unique_ptr<InternetProbe> probe_;
  CheckSteps steps_ = freshSteps();
  bool running_ = false;
  bool reportSent_ = false;
  std::optional<QString> verdict_;
};

}  // namespace app
