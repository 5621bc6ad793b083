#include "app/model/json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace app {

QString plainText(const QJsonValue& value) {
  if (value.isString()) return value.toString();
  if (value.isDouble()) {
    const double d = value.toDouble();
    return d == double(qint64(d)) ? QString::number(qint64(d)) : QString::number(d);
  }
  if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.isNull() || value.isUndefined()) return QStringLiteral("null");
  return QString::fromUtf8(value.isArray()
                               ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                               : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

}  // namespace app
