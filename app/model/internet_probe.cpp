#include "app/model/internet_probe.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/model/build_config.h"
#include "app/model/reply_limit.h"

namespace app {

struct ProbeRun {
  QPointer<QObject> context;
  std::function<void(std::optional<InternetAnswer>)> done;
  QElapsedTimer clock;
  bool finished = false;

  void finish(std::optional<InternetAnswer> answer) {
    if (finished) return;
    finished = true;
    if (context) done(answer);
  }
};

NetworkProbe::Options NetworkProbe::defaultOptions() {
  // The environment may name others, as it may for the service: tests keep the check on this
  // machine with them.
  return {qEnvironmentVariable("VELTRANO_CHECK_HOST", QString::fromUtf8(config::kCheckHost)),
          QUrl(qEnvironmentVariable("VELTRANO_CHECK_URL", QString::fromUtf8(config::kCheckUrl)))};
}

NetworkProbe::NetworkProbe(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

void NetworkProbe::run(QObject* context, std::function<void(std::optional<InternetAnswer>)> done) {
  auto probe = std::make_shared<ProbeRun>(ProbeRun{context, std::move(done), {}, false});
  probe->clock.start();
  auto* lookupTimer = new QTimer(this);
  lookupTimer->setSingleShot(true);
  const int lookup =
      QHostInfo::lookupHost(options_.host, this, [this, probe, lookupTimer](const QHostInfo& info) {
        lookupTimer->stop();
        lookupTimer->deleteLater();
        if (probe->finished) return;
        if (info.error() != QHostInfo::NoError || info.addresses().isEmpty())
          return probe->finish(std::nullopt);
        QNetworkRequest request(options_.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply* reply = network_.get(request);
        abortAfter(reply, std::chrono::milliseconds(options_.getTimeoutMs));
        connect(reply, &QNetworkReply::finished, this, [reply, probe] {
          reply->deleteLater();
          const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
          if (!status.isValid()) return probe->finish(std::nullopt);
          probe->finish(InternetAnswer{status.toInt(), probe->clock.elapsed()});
        });
      });
  connect(lookupTimer, &QTimer::timeout, this, [probe, lookup, lookupTimer] {
    lookupTimer->deleteLater();
    QHostInfo::abortHostLookup(lookup);
    probe->finish(std::nullopt);
  });
  lookupTimer->start(options_.lookupTimeoutMs);
}

}  // namespace app
