// Tunnel control through the bridge: the commands and the status reads on workers of their own
// (neither holds up the other), results back on the UI thread, and the connect time.
#pragma once

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <atomic>
#include <expected>
#include <functional>

#include "app/model/bridge.h"
#include "app/model/tunnel_status.h"
#include "base/clock.h"

namespace app {

// Why a connect failed. The bridge's message also reaches the next status ("err"); a failure
// before the bridge was reached (no library, a damaged fallback description) reaches no status,
// so only the caller can show it.
struct ConnectFailure {
  QString message;
  bool beforeBridge = false;
};

class Tunnel : public QObject {
  Q_OBJECT
 public:
  // Status reads running at once; more are skipped. A service that cannot start holds each read
  // for its whole start plan, and a poll a second would otherwise queue without end.
  static constexpr int kStatusReads = 3;
  // Connect (up to a minute), disconnect and the update calls, side by side.
  static constexpr int kCommandWorkers = 4;

  Tunnel(QString bridgePath, const base::Clock& clock, QObject* parent = nullptr);
  ~Tunnel() override;

  // Every callback runs on the UI thread, only while `context` exists.
  using Done = std::function<void(std::expected<void, ConnectFailure>)>;
  void connectTunnel(const QString& conf, const QString& ports, const QString& fb,
                     const QString& hint, QObject* context, Done done);
  void disconnectTunnel(QObject* context, std::function<void()> done);
  // Skipped, without a callback, while kStatusReads reads are running.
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
  std::atomic<int> statusReads_ = 0;  // started and not yet done on their worker
  QThreadPool statusPool_;
  QThreadPool commandPool_;
};

// The fallback description as sent on connect: with hint "fb", the description's JSON object
// gains (or keeps) "hint": "fb" as its last member; otherwise, or when it is empty, unchanged.
std::expected<QByteArray, QString> fallbackWithHint(const QString& fb, const QString& hint);

}  // namespace app
