// The text form of an account answer's JSON value, as the screens show and compare it.
#pragma once

#include <QJsonValue>
#include <QString>

namespace app {

// A string as it is, a whole number without a fraction, "true"/"false", "null" for nothing.
QString plainText(const QJsonValue& value);

}  // namespace app
