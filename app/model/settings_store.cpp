/*
 * Keeps the app's settings in two places under one directory: ordinary keys in an INI file through
 * QSettings, mirrored in values_ for reads, and the keys listed in key::kSecrets in a separate
 * JSON file, each value sealed with platform::protectForUser and stored as Base64. The constructor
 * fills both in-memory maps once, and every read is served from them. Every write updates the
 * matching map first, then either the INI through QSettings or the whole secret file through
 * saveSecrets. isSecret picks the side for each key, so a secret key never reaches the INI.
 */
#include "app/model/settings_store.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include "app/model/keys.h"
#include "app/model/log.h"
#include "platform/protect/protect.h"

namespace app {
namespace {

constexpr char kPreferencesFile[] = "settings.ini";
constexpr char kSecretsFile[] = "secrets.json";

}  // namespace

// mkpath runs first so QSettings and the secret file can be created in a new directory. Any secret
// key already present in the INI is skipped here, so reads of it come only from the sealed file.
SettingsStore::SettingsStore(const QString& dir) : dir_(dir) {
  QDir().mkpath(dir_);
  settings_ = std::make_unique<QSettings>(preferencesPath(), QSettings::IniFormat);
  for (const QString& key : settings_->allKeys()) {
    if (!isSecret(key)) values_.insert(key, settings_->value(key));
  }
  loadSecrets();
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::defaultDir() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
         QStringLiteral("/veltrano");
}

QString SettingsStore::preferencesPath() const {
  return dir_ + '/' + kPreferencesFile;
}
QString SettingsStore::secretsPath() const {
  return dir_ + '/' + kSecretsFile;
}

// The match is exact and case-sensitive against each entry of key::kSecrets.
bool SettingsStore::isSecret(const QString& key) {
  for (const char* secret : key::kSecrets) {
    if (key == QLatin1String(secret)) return true;
  }
  return false;
}

// Only text() consults secrets_. integer() and boolean() look in values_ alone, so they return
// none for a secret key.
std::optional<QString> SettingsStore::text(const QString& key) const {
  const QVariantMap& map = isSecret(key) ? secrets_ : values_;
  auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->toString();
}

// Values read back from the INI are strings, so toLongLong parses them: "42" gives 42, while "4x"
// fails and yields none rather than 0.
std::optional<qint64> SettingsStore::integer(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  bool ok = false;
  qint64 value = it->toLongLong(&ok);
  if (!ok) return std::nullopt;
  return value;
}

// QVariant's string conversion counts anything but an empty string, "0" or "false" as true, so a
// stored "yes" reads as true.
std::optional<bool> SettingsStore::boolean(const QString& key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->toBool();
}

QString SettingsStore::textOr(const QString& key, const QString& fallback) const {
  return text(key).value_or(fallback);
}

qint64 SettingsStore::integerOr(const QString& key, qint64 fallback) const {
  return integer(key).value_or(fallback);
}

void SettingsStore::setText(const QString& key, const QString& value) {
  set(key, value);
}
void SettingsStore::setInteger(const QString& key, qint64 value) {
  set(key, value);
}
void SettingsStore::setBoolean(const QString& key, bool value) {
  set(key, value);
}

// Secrets are stored as text whatever type was passed, and each change rewrites the whole secret
// file.
void SettingsStore::set(const QString& key, const QVariant& value) {
  if (isSecret(key)) {
    secrets_.insert(key, value.toString());
    saveSecrets();
    return;
  }
  values_.insert(key, value);
  settings_->setValue(key, value);  // QSettings writes to disk later, from the event loop
}

// The secret file is rewritten only when the key was actually present; removing an absent secret
// touches no file.
void SettingsStore::remove(const QString& key) {
  if (isSecret(key)) {
    if (secrets_.remove(key) > 0) saveSecrets();
    return;
  }
  values_.remove(key);
  settings_->remove(key);
}

// A missing or unreadable file leaves secrets_ empty, and malformed JSON parses to an empty object
// that loads nothing. Entries under keys that are not secret are ignored. A value that fails to
// unseal is logged and dropped while the others still load.
void SettingsStore::loadSecrets() {
  QFile file(secretsPath());
  if (!file.open(QIODevice::ReadOnly)) return;
  const QJsonObject sealed = QJsonDocument::fromJson(file.readAll()).object();
  for (auto it = sealed.begin(); it != sealed.end(); ++it) {
    if (!isSecret(it.key())) continue;
    const QByteArray bytes = QByteArray::fromBase64(it.value().toString().toLatin1());
    auto plain = platform::unprotectForUser(std::string_view(bytes.constData(), bytes.size()));
    if (!plain) {
      log(QStringLiteral("veltrano: настройки: ") + QString::fromStdString(plain.error().text()));
      continue;
    }
    secrets_.insert(it.key(), QString::fromStdString(*plain));
  }
}

// Entries that fail to seal are logged and left out, so the file written holds only the values
// that sealed. QSaveFile writes to a temporary file and replaces the target only on commit, so a
// failed open or write leaves the previous file in place.
void SettingsStore::saveSecrets() const {
  QJsonObject sealed;
  for (auto it = secrets_.begin(); it != secrets_.end(); ++it) {
    const QByteArray plain = it.value().toString().toUtf8();
    auto bytes = platform::protectForUser(std::string_view(plain.constData(), plain.size()));
    if (!bytes) {
      log(QStringLiteral("veltrano: настройки: ") + QString::fromStdString(bytes.error().text()));
      continue;
    }
    sealed.insert(it.key(), QString::fromLatin1(
                                QByteArray(bytes->data(), qsizetype(bytes->size())).toBase64()));
  }
  QSaveFile file(secretsPath());
  if (!file.open(QIODevice::WriteOnly)) {
    log(QStringLiteral("veltrano: настройки: не открыть ") + secretsPath());
    return;
  }
  // owner-only before any byte is written, so the file is never readable by others
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  file.write(QJsonDocument(sealed).toJson(QJsonDocument::Compact));
  if (!file.commit()) log(QStringLiteral("veltrano: настройки: не записать ") + secretsPath());
}

}  // namespace app
