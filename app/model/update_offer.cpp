/*
 * Reads the update server's JSON description into an offer and maps an installation id to a
 * rollout bucket. parseUpdateDescription() accepts only an object with a "windows" object whose
 * build and size are numbers. wholeNumber() and textForm() convert the fields loosely, so a
 * fractional build is cut and a numeric version becomes text.
 */
#include "app/model/update_offer.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QVariant>
#include <cmath>

namespace app {
namespace {

// A JSON number as a whole number, cut toward zero; none for anything else or beyond 64 bits.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
  if (!value.isDouble()) return std::nullopt;
  const double number = std::trunc(value.toDouble());
  // The negated test also rejects NaN and infinity. 1e300 fails it, while 10031.9 is first cut to
  // 10031.
  if (!(std::fabs(number) < 9.2e18)) return std::nullopt;
  return qint64(number);
}

QString textForm(const QJsonValue& value) {
  // Going through QVariant turns a number into text, so 1.3 gives "1.3"; a missing value gives an
  // empty string.
  return value.toVariant().toString();
}

}  // namespace

std::optional<UpdateDescription> parseUpdateDescription(const QByteArray& body) {
  const QJsonDocument document = QJsonDocument::fromJson(body);
  if (!document.isObject()) return std::nullopt;
  const QJsonValue windows = document.object().value(QStringLiteral("windows"));
  if (!windows.isObject()) return std::nullopt;
  const QJsonObject entry = windows.toObject();
  const auto build = wholeNumber(entry.value(QStringLiteral("build")));
  const auto size = wholeNumber(entry.value(QStringLiteral("size")));
  const QJsonValue pct = entry.value(QStringLiteral("pct"));
  if (!build || !size || !(pct.isUndefined() || pct.isNull() || pct.isDouble()))
    return std::nullopt;
  // A missing or null pct falls back to the default 100, so the release reaches every bucket.
  return UpdateDescription{{textForm(entry.value(QStringLiteral("version"))), *build, *size,
                            textForm(entry.value(QStringLiteral("sha256"))),
                            textForm(entry.value(QStringLiteral("url")))},
                           pct.toDouble(100)};
}

int rolloutBucket(const QString& installationId) {
  const QByteArray digest =
      QCryptographicHash::hash(installationId.toUtf8(), QCryptographicHash::Sha256);
  return (quint8(digest[0]) * 256 + quint8(digest[1])) % 100;
}

}  // namespace app
