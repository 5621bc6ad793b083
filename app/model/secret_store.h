// The four secrets (session token, configuration, fallback and restricted-internet
// descriptions): read from an in-memory cache, written to secure storage in the background, and
// kept in SettingsStore's protected part while secure storage does not work.
#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "app/model/settings_store.h"
#include "app/plugins.h"

namespace app {

class SecretStore : public QObject {
  Q_OBJECT
 public:
  static constexpr int kTimeoutMs = 3000;

  // `secure` may be null: secure storage then never works.
  SecretStore(SecureStore* secure, SettingsStore& settings, QObject* parent = nullptr,
              int timeoutMs = kTimeoutMs);

  // Fills the cache from secure storage, learns whether secure storage works, and moves the
  // secrets found in SettingsStore into secure storage when it does. `done` runs once, on the
  // UI thread, when the reads and the probe write have ended or timed out.
  void initialize(std::function<void()> done);

  std::optional<QString> get(const QString& key) const;
  // Absent removes the key. An empty text for "token", "fb" or "turn" counts as absent.
  void set(const QString& key, std::optional<QString> value);
  bool secureWorks() const { return secureWorks_; }

 private:
  void readNext(int index, std::function<void()> done);
  void probe(std::function<void()> done);
  void migrate();
  void writeSecure(const QString& key, const QString& value);
  void removeSecure(const QString& key);

  SecureStore* secure_;
  SettingsStore& settings_;
  int timeoutMs_;
  QHash<QString, QString> cache_;
  bool secureWorks_ = false;
};

}  // namespace app
