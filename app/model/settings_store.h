// Plain stored settings over QSettings. Reads come from an in-memory copy loaded once; writes
// update the copy at once and reach the disk without the caller waiting.
//
// The four secret keys live here only while secure storage does not work; they are kept apart,
// in a file of the user's own (mode 0600) beside the preferences, each value sealed for the user
// where the platform can (DPAPI on Windows). They are never written to the plain preferences.
#pragma once

#include <QSettings>
#include <QString>
#include <QVariantMap>
#include <memory>
#include <optional>

namespace app {

class SettingsStore {
 public:
  // Loads the preferences and the secret file from `dir` (created when missing).
  explicit SettingsStore(const QString& dir);
  ~SettingsStore();

  // Where the app keeps its preferences for the signed-in system user.
  static QString defaultDir();

  std::optional<QString> text(const QString& key) const;
  std::optional<qint64> integer(const QString& key) const;
  std::optional<bool> boolean(const QString& key) const;
  QString textOr(const QString& key, const QString& fallback = {}) const;
  qint64 integerOr(const QString& key, qint64 fallback = 0) const;

  void setText(const QString& key, const QString& value);
  void setInteger(const QString& key, qint64 value);
  void setBoolean(const QString& key, bool value);
  void remove(const QString& key);

  QString preferencesPath() const;
  QString secretsPath() const;

 private:
  static bool isSecret(const QString& key);
  void set(const QString& key, const QVariant& value);
  void loadSecrets();
  void saveSecrets() const;

  QString dir_;
  std::unique_ptr<QSettings> settings_;
  QVariantMap values_;
  QVariantMap secrets_;
};

}  // namespace app
