#include "app/model/latency_probe.h"

#include <QElapsedTimer>
#include <QSslSocket>
#include <QTimer>
#include <memory>

#include "app/model/keys.h"
#include "app/model/settings_store.h"

namespace app {

std::vector<ProbeTarget> probeTargets(const QJsonObject& probe) {
  std::vector<ProbeTarget> targets;
  const QJsonValue list = probe.value(QStringLiteral("targets"));
  if (!list.isArray()) return targets;
  for (const QJsonValue& member : list.toArray()) {
    if (!member.isObject()) continue;
    const QJsonObject object = member.toObject();
    ProbeTarget target;
    target.id = object.value(QStringLiteral("id")).toString();
    target.host = object.value(QStringLiteral("host")).toString();
    const QJsonValue sni = object.value(QStringLiteral("sni"));
    target.sni = sni.isString() ? sni.toString() : target.host;
    const QJsonValue port = object.value(QStringLiteral("port"));
    const double number = port.isDouble() ? port.toDouble() : 443;
    if (target.id.isEmpty() || target.host.isEmpty() || target.sni.isEmpty()) continue;
    if (!(number > 0 && number < 65536)) continue;
    target.port = int(number);
    targets.push_back(target);
  }
  return targets;
}

bool probeDue(const QJsonObject& probe, const SettingsStore& settings, qint64 now, bool tunnelOn) {
  const QJsonValue every = probe.value(QStringLiteral("every"));
  const qint64 interval = every.isDouble() ? qint64(every.toDouble()) : 21600;
  return now - settings.integerOr(key::kProbeAt) >= interval && !tunnelOn;
}

void LatencyProbe::start(const QJsonObject& probe, SettingsStore& settings, AccountClient client,
                         qint64 now, bool tunnelOn, QObject* parent, int timeoutMs) {
  if (!probeDue(probe, settings, now, tunnelOn)) return;
  std::vector<ProbeTarget> targets = probeTargets(probe);
  if (targets.empty()) return;
  settings.setInteger(key::kProbeAt, now);
  auto* run = new LatencyProbe(std::move(targets), std::move(client), timeoutMs, parent);
  for (size_t i = 0; i < run->targets_.size(); ++i) run->measure(i);
}

LatencyProbe::LatencyProbe(std::vector<ProbeTarget> targets, AccountClient client, int timeoutMs,
                           QObject* parent)
    : QObject(parent),
      targets_(std::move(targets)),
      client_(std::move(client)),
      timeoutMs_(timeoutMs),
      results_(targets_.size()),
      pending_(targets_.size()) {}

void LatencyProbe::measure(size_t index) {
  const ProbeTarget& target = targets_[index];
  results_[index] = QJsonObject{{QStringLiteral("id"), target.id},
                                {QStringLiteral("tcp"), QJsonValue::Null},
                                {QStringLiteral("tls"), QJsonValue::Null}};
  auto* socket = new QSslSocket(this);
  auto* deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  auto clock = std::make_shared<QElapsedTimer>();
  auto tcp = std::make_shared<qint64>(-1);
  auto done = std::make_shared<bool>(false);

  auto finish = [this, socket, index, done] {
    if (*done) return;
    *done = true;
    socket->abort();
    socket->deleteLater();
    if (--pending_ == 0) report();
  };

  connect(deadline, &QTimer::timeout, this, finish);
  connect(socket, &QAbstractSocket::errorOccurred, this, finish);
  connect(socket, &QAbstractSocket::disconnected, this, finish);
  connect(socket, &QAbstractSocket::connected, this, [=, this] {
    *tcp = clock->elapsed();
    results_[index][QStringLiteral("tcp")] = double(*tcp);
    socket->setPeerVerifyMode(QSslSocket::VerifyNone);
    socket->setPeerVerifyName(targets_[index].sni);
    deadline->start(timeoutMs_);
    socket->startClientEncryption();
  });
  connect(socket, &QSslSocket::encrypted, this, [=, this] {
    results_[index][QStringLiteral("tls")] = double(clock->elapsed() - *tcp);
    finish();
  });
  clock->start();
  deadline->start(timeoutMs_);
  socket->connectToHost(target.host, quint16(target.port));
}

void LatencyProbe::report() {
  QJsonArray results;
  for (const QJsonObject& result : results_) results.append(result);
  QPointer<LatencyProbe> self(this);
  client_.post(QStringLiteral("/vb/api/probe"),
               QJsonObject{{QStringLiteral("os"), QStringLiteral("windows")},
                           {QStringLiteral("res"), results}},
               this, [self](ApiResult) {
                 if (!self) return;
                 emit self->finished();
                 self->deleteLater();
               });
}

}  // namespace app
