// Tunnel control through the bridge: each call on a worker of a pool of its own (a long connect
// never holds up the status reads), results back on the UI thread, and the connect time.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <expected>
#include <functional>

#include "app/model/bridge.h"
#include "app/model/tunnel_status.h"
#include "base/clock.h"

namespace app {

class Tunnel : public QObject {
  Q_OBJECT
 public:
  // Enough workers that a connect waiting a minute for the service leaves room for the status
  // reads that pile up meanwhile (up to three at once) and a disconnect.
  static constexpr int kWorkers = 8;

  Tunnel(QString bridgePath, const base::Clock& clock, QObject* parent = nullptr);
  ~Tunnel() override;

  // Every callback runs on the UI thread, only while `context` exists.
  using Done = std::function<void(std::expected<void, QString>)>;
  void connectTunnel(const QString& conf, const QString& ports, const QString& fb,
                     const QString& hint, QObject* context, Done done);
  void disconnectTunnel(QObject* context, std::function<void()> done);
  void readStatus(QObject* context, std::function<void(std::expected<TunnelStatus, QString>)> done);
  void startUpdate(QObject* context, std::function<void(std::expected<int, QString>)> done);
  void readUpdateState(QObject* context, std::function<void(QString)> done);

  // Unix seconds of the last successful connect; 0 after a disconnect and at start.
  qint64 connectTime() const { return connectTime_; }
  qint64 now() const { return base::unixSeconds(clock_.now()); }
  const base::Clock& clock() const { return clock_; }

 private:
  Bridge bridge_;
  const base::Clock& clock_;
  qint64 connectTime_ = 0;
  QThreadPool pool_;
};

// The fallback description as sent on connect: with hint "fb", the description's JSON object
// gains (or keeps) "hint": "fb" as its last member; otherwise, or when it is empty, unchanged.
std::expected<QByteArray, QString> fallbackWithHint(const QString& fb, const QString& hint);

}  // namespace app
