// Secrets in the desktop's keyring (Secret Service / KWallet) through QtKeychain.
#include <qt6keychain/keychain.h>

#include "desktop/secure_store.h"

namespace desktop {
namespace {

// All keys are kept under this one service name in the keyring.
const QString kService = QStringLiteral("veltrano");

class KeychainStore : public app::SecureStore {
 public:
  void read(const QString& key, std::function<void(ReadResult)> done) override {
    // The job is started and not kept; its finished signal carries the answer to done.
    auto* job = new QKeychain::ReadPasswordJob(kService);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, [job, done = std::move(done)] {
      ReadResult result;
      if (job->error() == QKeychain::NoError) {
        result.ok = true;
        result.value = job->textData();
      } else if (job->error() == QKeychain::EntryNotFound) {
        result.ok = true;
      } else {
        result.error = job->errorString();
      }
      done(std::move(result));
    });
    job->start();
  }

  void write(const QString& key, const QString& value,
             std::function<void(WriteResult)> done) override {
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setKey(key);
    job->setTextData(value);
    finish(job, std::move(done));
  }

  void remove(const QString& key, std::function<void(WriteResult)> done) override {
    auto* job = new QKeychain::DeletePasswordJob(kService);
    job->setKey(key);
    // Removing a key that does not exist counts as success.
    finish(job, std::move(done), /*missingIsOk=*/true);
  }

 private:
  static void finish(QKeychain::Job* job, std::function<void(WriteResult)> done,
                     bool missingIsOk = false) {
    // The job is captured so its error can be read once it has finished; done is moved in, so each
    // call answers once.
    QObject::connect(job, &QKeychain::Job::finished, [job, missingIsOk, done = std::move(done)] {
      WriteResult result;
      result.ok = job->error() == QKeychain::NoError ||
                  (missingIsOk && job->error() == QKeychain::EntryNotFound);
      if (!result.ok) result.error = job->errorString();
      done(std::move(result));
    });
    // The job is started only after the connection exists, so its finished signal cannot be
    // missed.
    job->start();
  }
};

}  // namespace

std::unique_ptr<app::SecureStore> makeSecureStore() {
  return std::make_unique<KeychainStore>();
}

}  // namespace desktop
