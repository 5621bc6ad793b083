// The latency probe the account server orders: real TCP connect and TLS handshake timings to a
// few targets, reported back; at most once per the server's interval and only while the tunnel
// is off.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <vector>

#include "app/model/account_client.h"

namespace app {

class SettingsStore;

struct ProbeTarget {
  QString id;
  QString host;
  QString sni;
  int port = 443;
  bool operator==(const ProbeTarget&) const = default;
};

// The targets that count, from the "probe" object's "targets".
std::vector<ProbeTarget> probeTargets(const QJsonObject& probe);
// Whether a probe is due: interval passed since "probeAt" and the tunnel is off.
bool probeDue(const QJsonObject& probe, const SettingsStore& settings, qint64 now, bool tunnelOn);

class LatencyProbe : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 5000;

  // Runs the probe if it is due, then deletes itself. Owned by `parent` meanwhile.
  static void start(const QJsonObject& probe, SettingsStore& settings, AccountClient client,
                    qint64 now, bool tunnelOn, QObject* parent, int timeoutMs = kTimeoutMs);

 signals:
  void finished();  // after the report was sent (or when nothing was due)

 private:
  LatencyProbe(std::vector<ProbeTarget> targets, AccountClient client, int timeoutMs,
               QObject* parent);
  void measure(size_t index);
  void report();

  std::vector<ProbeTarget> targets_;
  AccountClient client_;
  int timeoutMs_;
  std::vector<QJsonObject> results_;
  size_t pending_ = 0;
};

}  // namespace app
