// Secrets in the Windows Credential Manager. The calls block briefly, so they run on a worker
// and answer on the UI thread.
#include <QObject>
#include <QThreadPool>
#include <utility>

#include "desktop/secure_store.h"
#include "desktop/secure_store_credentials.h"

namespace desktop {
namespace {

std::string targetOf(const QString& key) {
  return "veltrano/" + key.toStdString();
}

class CredentialStore : public app::SecureStore {
 public:
  // One worker: the calls reach the Credential Manager in the order they were made, so a delete
  // at sign-out cannot overtake the write of the value it removes.
  CredentialStore() { worker_.setMaxThreadCount(1); }

  void read(const QString& key, std::function<void(ReadResult)> done) override {
    run(
        [target = targetOf(key)] {
          ReadResult result;
          auto value = desktop::win::readCredential(target);
          if (!value) {
            result.error = QString::fromStdString(value.error().text());
          } else {
            result.ok = true;
            if (*value) result.value = QString::fromStdString(**value);
          }
          return result;
        },
        std::move(done));
  }

  void write(const QString& key, const QString& value,
             std::function<void(WriteResult)> done) override {
    run(
        [target = targetOf(key), text = value.toStdString()] {
          return toResult(desktop::win::writeCredential(target, text));
        },
        std::move(done));
  }

  void remove(const QString& key, std::function<void(WriteResult)> done) override {
    run([target = targetOf(key)] { return toResult(desktop::win::deleteCredential(target)); },
        std::move(done));
  }

 private:
  static WriteResult toResult(const base::Status& status) {
    WriteResult result;
    result.ok = status.has_value();
    if (!result.ok) result.error = QString::fromStdString(status.error().text());
    return result;
  }

  // Runs `work` on the worker and hands its result to `done` on the UI thread, unless this storage
  // is gone by then.
  template <typename Work, typename Result>
  void run(Work work, std::function<void(Result)> done) {
    worker_.start([work = std::move(work), done = std::move(done), context = &context_] {
      Result result = work();
      QMetaObject::invokeMethod(
          context, [done, result] { done(result); }, Qt::QueuedConnection);
    });
  }

  QObject context_;  // the answers are queued to it and dropped with it
  // Declared last, so it goes first: its destructor lets the pending calls end (a token written
  // just before quitting is kept) while the context they answer to still exists.
  QThreadPool worker_;
};

}  // namespace

std::unique_ptr<app::SecureStore> makeSecureStore() {
  return std::make_unique<CredentialStore>();
}

}  // namespace desktop
