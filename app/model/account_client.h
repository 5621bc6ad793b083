// Every exchange with the account server: JSON in and out, two base URLs with fail-over, the
// session header, time-outs, and the rules that turn an answer into a result or an ApiError.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <expected>
#include <functional>
#include <optional>

namespace app {

struct ApiError {
  QString message;
  int status = 0;  // 0 when no server answered
};

using ApiResult = std::expected<QJsonObject, ApiError>;
using ApiCallback = std::function<void(ApiResult)>;

inline constexpr char kNoServer[] = "Нет связи с сервером";
inline constexpr char kBadAnswer[] = "Сервер ответил непонятно";
inline constexpr char kGenericError[] = "ошибка";
// for failures that are not an ApiError (an answer without a member it must have)
inline constexpr char kNoConnection[] = "Нет связи. Проверьте интернет и попробуйте ещё раз";
inline constexpr char kAnswerTooLong[] = "Ответ сервера слишком велик";
// Far above any answer the account server gives; a longer one is cut off, not held in memory.
inline constexpr qint64 kMaxAnswerBytes = 4 * 1024 * 1024;

// Turns one HTTP answer into a result (the answer rules, without the transport).
ApiResult decodeAnswer(int status, const QByteArray& body);

// The process-wide side of the exchanges: the base URL list, the preferred index (the position
// of the server that answered last) and the network access, all on the UI thread.
class AccountTransport : public QObject {
  Q_OBJECT
 public:
  struct Options {
    QStringList bases;  // the account server, then the bot host
    int firstTimeoutMs = 10000;
    int secondTimeoutMs = 20000;
  };

  // Options from the build settings.
  static Options defaultOptions();

  explicit AccountTransport(Options options, QObject* parent = nullptr);

  int preferredIndex() const { return preferred_; }
  // The account server's base URL (the first of the list), for the personal-cabinet page.
  QString accountBase() const { return options_.bases.value(0); }

  // One exchange; `done` runs on the UI thread, and only while `context` still exists.
  // A null body sends a GET.
  void exchange(const QString& path, std::optional<QJsonObject> body, const QString& token,
                QObject* context, ApiCallback done);

 private:
  struct Call;
  void attempt(std::shared_ptr<Call> call, int attempt);

  Options options_;
  int preferred_ = 0;
  QNetworkAccessManager network_;
};

// A screen's client: the transport plus the session token it was made with.
class AccountClient {
 public:
  AccountClient(AccountTransport& transport, QString token)
      : transport_(&transport), token_(std::move(token)) {}

  void post(const QString& path, const QJsonObject& body, QObject* context,
            ApiCallback done) const {
    transport_->exchange(path, body, token_, context, std::move(done));
  }
  void get(const QString& path, QObject* context, ApiCallback done) const {
    transport_->exchange(path, std::nullopt, token_, context, std::move(done));
  }

  const QString& token() const { return token_; }
  AccountTransport& transport() const { return *transport_; }

 private:
  AccountTransport* transport_;
  QString token_;
};

}  // namespace app
