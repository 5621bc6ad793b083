/*
 * Turns successive tunnel status reads into speeds, a speed history of at most kHistory entries,
 * and a daily byte counter kept in the settings store.
 */
#include "app/model/traffic.h"

#include <QDateTime>

#include "app/model/keys.h"
#include "app/model/settings_store.h"

namespace app {

qint64 localDay(qint64 unixSeconds) {
  const QDate date = QDateTime::fromSecsSinceEpoch(unixSeconds).date();
  return date.year() * 10000LL + date.month() * 100 + date.day();
}

void TrafficMeter::update(const TunnelStatus& status, SettingsStore& settings, qint64 now) {
  const qint64 rx = status.rx, tx = status.tx;
  qint64 added = 0;
  // Speed is zero when the tunnel is off, on the first read, or when a counter has dropped;
  // nothing is then added to the day's counter.
  if (!status.on || previousRx_ == -1 || previousTx_ == -1 || rx < previousRx_ ||
      tx < previousTx_) {
    rxSpeed_ = txSpeed_ = 0;
  } else {
    // Speed is in bytes since the previous read; rx going from 1000 to 1500 gives an rxSpeed of
    // 500.
    rxSpeed_ = double(rx - previousRx_);
    txSpeed_ = double(tx - previousTx_);
    added = rx + tx - previousRx_ - previousTx_;
  }
  previousRx_ = status.on ? rx : -1;
  previousTx_ = status.on ? tx : -1;
  history_.append(rxSpeed_ + txSpeed_);
  if (history_.size() > kHistory) history_.removeFirst();

  const qint64 today = localDay(now);
  const bool sameDay = settings.integer(key::kDay) == today;
  // On a new day the counter restarts from zero and the day is written, even when nothing was
  // added.
  if (sameDay && added == 0) return;  // nothing new to write
  const qint64 kept = sameDay ? settings.integerOr(key::kDayBytes) : 0;
  settings.setInteger(key::kDayBytes, kept + added);
  settings.setInteger(key::kDay, today);
}

}  // namespace app
