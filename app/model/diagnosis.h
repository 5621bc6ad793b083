// The plain-text report of this device's state that goes with every support request: the app and
// the device, the tunnel, its last handshake and traffic, its last error, the stored fallbacks.
#pragma once

#include <QString>
#include <QStringList>

#include "app/model/tunnel_status.h"

namespace app {

struct DiagnosisFacts {
  TunnelStatus status;  // the default (off) when reading it failed
  QString deviceName;   // the device's name in the account; empty when it has none
  QString ports;        // the stored alternative ports, comma-separated
  bool hasFallback = false;
  QString hint;
};

// The report's lines joined with "\n", the extra lines last.
QString diagnosisReport(const DiagnosisFacts& facts, const QStringList& extraLines = {});

}  // namespace app
