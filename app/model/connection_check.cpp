/*
 * Runs one connection check as a chain: the internet probe, then the account request, then a read
 * of the tunnel status. changed() is emitted after each, so each result shows as soon as it
 * arrives. running_ covers both a run and a report send, so neither starts while the other is
 * under way. A report goes at most once per finished run, and a new run allows another.
 */
#include "app/model/connection_check.h"

#include "app/model/app_core.h"
#include "app/model/keys.h"

namespace app {

ConnectionCheck::ConnectionCheck(Support support, std::unique_ptr<InternetProbe> probe,
                                 QObject* parent)
    : QObject(parent),
      support_(std::move(support)),
      probe_(probe ? std::move(probe) : std::make_unique<NetworkProbe>()) {
  // The first changed() fires before any outside receiver can connect; the later ones come from
  // the callbacks.
  run();
}

ConnectionCheck::~ConnectionCheck() = default;

void ConnectionCheck::run() {
  if (running_) return;
  running_ = true;
  reportSent_ = false;
  // Clearing the verdict keeps canSendReport false until this run finishes.
  verdict_.reset();
  steps_ = freshSteps();
  emit changed();
  probe_->run(this, [this](std::optional<InternetAnswer> answer) {
    readInternet(steps_[0], answer);
    emit changed();
    checkAccount();
  });
}

void ConnectionCheck::checkAccount() {
  support_.client().get(QStringLiteral("/vb/api/check"), this, [this](ApiResult check) {
    const bool hasConf = support_.core().secrets().get(key::kConf).has_value();
    readAccount(steps_[1], steps_[2], check, hasConf);
    emit changed();
    // A failed check passes no "via", so the protection step reads "Не удалось проверить".
    finish(check ? std::optional(check->value(QStringLiteral("via")).toString()) : std::nullopt);
  });
}

void ConnectionCheck::finish(const std::optional<QString>& via) {
  // The tunnel status is read at the end of the run, not at its start.
  const TunnelStatus status = support_.status();
  readTunnel(steps_[3], status);
  readProtection(steps_[4], status, via);
  verdict_ = verdictOf(steps_);
  running_ = false;
  emit changed();
}

void ConnectionCheck::sendReport() {
  if (!canSendReport()) return;
  running_ = true;
  emit changed();
  support_.send(QStringLiteral("Самодиагностика: ") + verdict_.value_or(QString()),
                reportLines(steps_), this, [this](ApiResult result) {
                  if (result)
                    reportSent_ = true;
                  else
                    emit message(result.error().message);
                  running_ = false;
                  emit changed();
                });
}

}  // namespace app
