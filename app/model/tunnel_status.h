// The app's view of the tunnel, rebuilt from the bridge's statistics text once a second, and the
// connection state shown to the user.
#pragma once

#include <QString>
#include <optional>

namespace app {

struct TunnelStatus {
  bool on = false;
  QString err;   // only when not on: the bridge's last message
  QString mode;  // "zerv", "fb" or "fb2" while on
  qint64 rx = 0;
  qint64 tx = 0;
  qint64 since = 0;  // connect time, unix seconds
  std::optional<QString> port;
  std::optional<qint64> hs;  // seconds since the newest handshake

  bool operator==(const TunnelStatus&) const = default;
};

// Builds the status from the statistics text (empty: not on, with `error` as "err").
TunnelStatus parseTunnelStatus(const QString& stats, const QString& error, qint64 since,
                               qint64 now);

enum class Link { off, connecting, on, stuck };

Link linkState(const TunnelStatus& status, bool busy, qint64 now);

// The configuration text with the endpoint's port replaced by `port` (unchanged when `port` is
// empty or no endpoint line matches).
QString withEndpointPort(const QString& conf, const QString& port);

}  // namespace app
