/*
 * Turns the bridge's key=value statistics text into a TunnelStatus, maps that status to a Link
 * state, and rewrites the endpoint port of a configuration text. All three depend only on their
 * arguments; the caller supplies the times.
 */
#include "app/model/tunnel_status.h"

#include <QRegularExpression>
#include <QStringList>

namespace app {
namespace {

// Parses base 10; any text that is not a whole number, such as "x", counts as 0.
qint64 decimal(QStringView text) {
  bool ok = false;
  const qint64 value = text.toLongLong(&ok, 10);
  return ok ? value : 0;
}

}  // namespace

TunnelStatus parseTunnelStatus(const QString& stats, const QString& error, qint64 since,
                               qint64 now) {
  TunnelStatus status;
  if (stats.isEmpty()) {
    status.err = error;
    return status;
  }
  status.on = true;
  status.since = since;
  // fb2 is tested first because "mode=fb" is a prefix of "mode=fb2" and would match it too.
  if (stats.contains(QLatin1String("mode=fb2"))) {
    status.mode = QStringLiteral("fb2");
  } else if (stats.contains(QLatin1String("mode=fb"))) {
    status.mode = QStringLiteral("fb");
  } else {
    status.mode = QStringLiteral("zerv");
  }
  qint64 newest = 0;
  // Each peer's block repeats the keys: bytes are summed over peers, the newest handshake wins,
  // and the last endpoint line sets the port.
  for (QStringView line : QStringView(stats).split(u'\n')) {
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0) continue;
    const QStringView key = line.left(eq);
    const QStringView value = line.mid(eq + 1);
    if (key == u"rx_bytes") {
      status.rx += decimal(value);
    } else if (key == u"tx_bytes") {
      status.tx += decimal(value);
    } else if (key == u"last_handshake_time_sec") {
      newest = std::max(newest, decimal(value));
    } else if (key == u"endpoint") {
      // Taking the text after the last colon handles IPv6: [2001:db8::1]:443 gives 443.
      status.port = line.mid(line.lastIndexOf(u':') + 1).toString();
    }
  }
  // A handshake time of 0 means none, so hs stays unset; otherwise hs is its age, e.g. now minus
  // (now - 40) is 40.
  if (newest >= 1) status.hs = now - newest;
  return status;
}

Link linkState(const TunnelStatus& status, bool busy, qint64 now) {
  if (!status.on) return busy ? Link::connecting : Link::off;
  // On with a handshake at most 179 s old; otherwise up to 60 s after connecting shows connecting,
  // and from 61 s on it is stuck, busy or not.
  if (status.hs && *status.hs <= 179) return Link::on;
  return now - status.since < 61 ? Link::connecting : Link::stuck;
}

QString withEndpointPort(const QString& conf, const QString& port) {
  if (port.isEmpty()) return conf;
  // The match runs from the line start through the port digits and trailing blanks of the first
  // case-sensitive Endpoint line, and is replaced by the captured prefix plus the new port.
  static const QRegularExpression endpoint(QStringLiteral(R"(^(\s*Endpoint\s*=\s*\S+:)\d+\s*$)"),
                                           QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = endpoint.match(conf);
  if (!match.hasMatch()) return conf;
  QString result = conf;
  result.replace(match.capturedStart(), match.capturedLength(), match.captured(1) + port);
  return result;
}

}  // namespace app
