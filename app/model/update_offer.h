// The update server's description as the app reads it, and the rollout bucket it is held against.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace app {

// One release of the update server's description.
struct UpdateOffer {
  QString version;
  qint64 build = 0;
  qint64 size = 0;
  QString sha256;
  QString url;
};

// The "windows" entry of the description and its rollout share ("pct", 100 when missing). None
// for a body that is not a JSON object, a missing entry, a missing or non-numeric "build" or
// "size", or a "pct" that is not a number.
struct UpdateDescription {
  UpdateOffer offer;
  double pct = 100;
};
std::optional<UpdateDescription> parseUpdateDescription(const QByteArray& body);

// 0–99: the first two bytes of the SHA-256 of the id's UTF-8 bytes, big-endian, modulo 100.
int rolloutBucket(const QString& installationId);

}  // namespace app
