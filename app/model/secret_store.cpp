#include "app/model/secret_store.h"

#include <QPointer>
#include <QTimer>
#include <memory>

#include "app/model/keys.h"

namespace app {
namespace {

// Calls `start` with a completion callback and hands `finish` either the result or, after
// `timeoutMs`, nothing. Whatever comes second is dropped.
template <class Result>
void withTimeout(QObject* context, int timeoutMs,
                 std::function<void(std::function<void(Result)>)> start,
                 std::function<void(std::optional<Result>)> finish) {
  auto pending = std::make_shared<bool>(true);
  QPointer<QObject> guard(context);
  QTimer::singleShot(timeoutMs, context, [pending, finish] {
    if (!*pending) return;
    *pending = false;
    finish(std::nullopt);
  });
  start([pending, guard, finish](Result result) {
    if (!*pending || !guard) return;
    *pending = false;
    finish(std::move(result));
  });
}

bool emptyMeansAbsent(const QString& key) {
  return key == QLatin1String(key::kToken) || key == QLatin1String(key::kFb) ||
         key == QLatin1String(key::kTurn);
}

}  // namespace

SecretStore::SecretStore(SecureStore* secure, SettingsStore& settings, QObject* parent,
                         int timeoutMs)
    : QObject(parent), secure_(secure), settings_(settings), timeoutMs_(timeoutMs) {}

void SecretStore::initialize(std::function<void()> done) {
  secureWorks_ = false;
  if (!secure_) {
    migrate();
    done();
    return;
  }
  readNext(0, std::move(done));
}

void SecretStore::readNext(int index, std::function<void()> done) {
  if (index == int(std::size(key::kSecrets))) {
    probe(std::move(done));
    return;
  }
  const QString key = QString::fromLatin1(key::kSecrets[index]);
  withTimeout<SecureStore::ReadResult>(
      this, timeoutMs_, [this, key](auto cb) { secure_->read(key, std::move(cb)); },
      [this, key, index, done](std::optional<SecureStore::ReadResult> result) {
        if (!result || !result->ok) {
          migrate();  // secure storage does not work: the remaining reads are skipped
          done();
          return;
        }
        if (result->value) cache_.insert(key, *result->value);
        readNext(index + 1, done);
      });
}

void SecretStore::probe(std::function<void()> done) {
  withTimeout<SecureStore::WriteResult>(
      this, timeoutMs_,
      [this](auto cb) {
        secure_->write(QString::fromLatin1(key::kProbe), QStringLiteral("1"), std::move(cb));
      },
      [this, done](std::optional<SecureStore::WriteResult> result) {
        secureWorks_ = result && result->ok;
        migrate();
        done();
      });
}

void SecretStore::migrate() {
  for (const char* name : key::kSecrets) {
    const QString key = QString::fromLatin1(name);
    const std::optional<QString> kept = settings_.text(key);
    if (!kept) continue;
    if (!cache_.contains(key)) cache_.insert(key, *kept);
    if (!secureWorks_) continue;
    QPointer<SecretStore> self(this);
    const QString value = cache_.value(key);
    secure_->write(key, value, [self, key, value](SecureStore::WriteResult result) {
      // a newer value set meanwhile went its own way; only the migrated one leaves the fallback
      if (self && result.ok && self->cache_.value(key) == value) self->settings_.remove(key);
    });
  }
}

std::optional<QString> SecretStore::get(const QString& key) const {
  auto it = cache_.find(key);
  if (it == cache_.end()) return std::nullopt;
  return *it;
}

void SecretStore::set(const QString& key, std::optional<QString> value) {
  if (value && value->isEmpty() && emptyMeansAbsent(key)) value.reset();
  if (value) {
    cache_.insert(key, *value);
  } else {
    cache_.remove(key);
  }
  if (!secureWorks_) {
    if (value) {
      settings_.setText(key, *value);
    } else {
      settings_.remove(key);
    }
    return;
  }
  if (value) {
    writeSecure(key, *value);
  } else {
    removeSecure(key);
  }
}

void SecretStore::writeSecure(const QString& key, const QString& value) {
  QPointer<SecretStore> self(this);
  secure_->write(key, value, [self, key, value](SecureStore::WriteResult result) {
    // a later set of the key decides on its own where its value goes
    if (!self || self->get(key) != value) return;
    if (result.ok) {
      // an older copy kept after a failed write must not come back at the next start
      self->settings_.remove(key);
    } else {
      self->settings_.setText(key, value);
    }
  });
}

void SecretStore::removeSecure(const QString& key) {
  // a fallback copy would be migrated back at the next start
  settings_.remove(key);
  secure_->remove(key, [](SecureStore::WriteResult) {});
}

}  // namespace app
