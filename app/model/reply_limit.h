// Ends a request that is still running when its time is up. Qt's own transfer timeout counts only
// silence; these limits are for the whole exchange.
#pragma once

#include <QNetworkReply>
#include <QTimer>
#include <chrono>

namespace app {

inline void abortAfter(QNetworkReply* reply, std::chrono::milliseconds limit) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  QObject::connect(timer, &QTimer::timeout, reply, &QNetworkReply::abort);
  timer->start(limit);
}

}  // namespace app
