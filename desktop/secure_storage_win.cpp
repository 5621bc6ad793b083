// Secrets in the Windows Credential Manager, one generic credential per key.
#include <QCoreApplication>
#include <QMetaObject>

#include "desktop/secure_storage.h"
#include "desktop/win/credentials.h"

namespace host {
namespace {

// Each key becomes its own generic credential, named "veltrano/" followed by the key.
std::string target(const QString& key) {
  return "veltrano/" + key.toStdString();
}

// The answer arrives from the event loop, as with every other platform's storage.
template <class Result>
void answer(std::function<void(Result)> done, Result result) {
  // Queued on the application object, so done never runs inside the read, write or remove call
  // that started it, although the credential work is already finished.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
      Qt::QueuedConnection);
}

class CredentialStorage : public app::SecureStorage {
 public:
  void read(const QString& key, std::function<void(ReadResult)> done) override {
    ReadResult result;
    // A failed result carries an error; a successful nullopt means no entry exists, which still
    // reads as ok with no value.
    auto value = winhost::readCredential(target(key));
    if (value) {
      result.ok = true;
      if (*value) result.value = QString::fromStdString(**value);
    } else {
      result.error = QString::fromStdString(value.error().text());
    }
    answer(std::move(done), std::move(result));
  }

  void write(const QString& key, const QString& value,
             std::function<void(WriteResult)> done) override {
    answer(std::move(done), outcome(winhost::writeCredential(target(key), value.toStdString())));
  }

  void remove(const QString& key, std::function<void(WriteResult)> done) override {
    answer(std::move(done), outcome(winhost::deleteCredential(target(key))));
  }

 private:
  // ok follows the status; an error text is set only when it failed.
  static WriteResult outcome(const base::Status& status) {
    WriteResult result;
    result.ok = status.has_value();
    if (!status) result.error = QString::fromStdString(status.error().text());
    return result;
  }
};

}  // namespace

std::unique_ptr<app::SecureStorage> makeSecureStorage() {
  return std::make_unique<CredentialStorage>();
}

}  // namespace host
