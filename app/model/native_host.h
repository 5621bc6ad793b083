// The device's native host, which shows the screen to support and acts through the system's
// accessibility service. Only an Android host exists: on the desktop every call fails, and the
// remote-help handshake takes each call's fallback.
#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <expected>

namespace app {

class NativeHost {
 public:
  virtual ~NativeHost() = default;
  // The host's answer to `method`; an error when the host fails or is missing.
  virtual std::expected<QVariant, QString> call(const QString& method,
                                                const QVariantMap& argument = {}) = 0;
};

// The desktop's: no host answers.
class NoNativeHost : public NativeHost {
 public:
  std::expected<QVariant, QString> call(const QString& method, const QVariantMap&) override {
    return std::unexpected(QStringLiteral("нет системного помощника для ") + method);
  }
};

}  // namespace app
