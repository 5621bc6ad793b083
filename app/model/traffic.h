// Speeds from the last two status reads, their short history, and the day's traffic counter.
#pragma once

#include <QList>

#include "app/model/tunnel_status.h"

namespace app {

class SettingsStore;

// The local date as year×10000 + month×100 + day.
qint64 localDay(qint64 unixSeconds);

class TrafficMeter {
 public:
  static constexpr int kHistory = 60;

  // Takes one new status (before it replaces the old one) and adds the bytes carried since the
  // previous read to the day's counter in `settings`.
  void update(const TunnelStatus& status, SettingsStore& settings, qint64 now);

  double rxSpeed() const { return rxSpeed_; }
  double txSpeed() const { return txSpeed_; }
  const QList<double>& history() const { return history_; }

 private:
  double rxSpeed_ = 0;
  double txSpeed_ = 0;
  qint64 previousRx_ = -1;
  qint64 previousTx_ = -1;
  QList<double> history_;
};

}  // namespace app
