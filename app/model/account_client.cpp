#include "app/model/account_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringDecoder>
#include <memory>

#include "app/model/build_config.h"
#include "app/model/reply_limit.h"

namespace app {
namespace {

QString textForm(const QJsonValue& value) {
  switch (value.type()) {
    case QJsonValue::String:
      return value.toString();
    case QJsonValue::Bool:
      return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double: {
      const double d = value.toDouble();
      if (d == double(qint64(d))) return QString::number(qint64(d));
      return QString::number(d);
    }
    case QJsonValue::Array:
      return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
      return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    default:
      return QString::fromUtf8(kGenericError);
  }
}

// The header's value; never null, since a null value would leave the header out, and it is sent
// also when there is no token.
QByteArray sessionHeader(const QString& token) {
  const QByteArray value = token.toUtf8();
  return value.isNull() ? QByteArrayLiteral("") : value;
}

}  // namespace

ApiResult decodeAnswer(int status, const QByteArray& body) {
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder.decode(body);
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &parseError);
  if (decoder.hasError() || parseError.error != QJsonParseError::NoError || !doc.isObject()) {
    return std::unexpected(ApiError{QString::fromUtf8(kBadAnswer), status});
  }
  const QJsonObject object = doc.object();
  const QJsonValue error = object.value(QStringLiteral("error"));
  const bool hasError = !error.isUndefined() && !error.isNull();
  if (status <= 399 && !hasError) return object;
  return std::unexpected(
      ApiError{hasError ? textForm(error) : QString::fromUtf8(kGenericError), status});
}

AccountTransport::Options AccountTransport::defaultOptions() {
  return Options{{QString::fromUtf8(config::kAccountBase), QString::fromUtf8(config::kBotBase)}};
}

struct AccountTransport::Call {
  QString path;
  std::optional<QJsonObject> body;
  QByteArray token;
  QPointer<QObject> context;
  ApiCallback done;
};

AccountTransport::AccountTransport(Options options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

void AccountTransport::exchange(const QString& path, std::optional<QJsonObject> body,
                                const QString& token, QObject* context, ApiCallback done) {
  auto call = std::make_shared<Call>(
      Call{path, std::move(body), sessionHeader(token), context, std::move(done)});
  attempt(std::move(call), 1);
}

void AccountTransport::attempt(std::shared_ptr<Call> call, int attempt) {
  const int count = int(options_.bases.size());
  if (attempt > 2 || count == 0) {
    if (call->context) call->done(std::unexpected(ApiError{QString::fromUtf8(kNoServer), 0}));
    return;
  }
  const int position = (preferred_ + attempt - 1) % count;
  QNetworkRequest request(QUrl(options_.bases[position] + call->path));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
  request.setRawHeader(QByteArrayLiteral("x-session"), call->token);
  request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  QNetworkReply* reply =
      call->body ? network_.post(request, QJsonDocument(*call->body).toJson(QJsonDocument::Compact))
                 : network_.get(request);

  abortAfter(reply, std::chrono::milliseconds(attempt == 1 ? options_.firstTimeoutMs
                                                           : options_.secondTimeoutMs));

  auto tooLong = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::downloadProgress, reply,
          [reply, tooLong](qint64 received, qint64) {
            if (received <= kMaxAnswerBytes || *tooLong) return;
            *tooLong = true;
            reply->abort();
          });

  connect(reply, &QNetworkReply::finished, this, [this, reply, call, attempt, position, tooLong] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      this->attempt(call, attempt + 1);
      return;
    }
    preferred_ = position;
    if (!call->context) return;
    call->done(*tooLong
                   ? std::unexpected(ApiError{QString::fromUtf8(kAnswerTooLong), status.toInt()})
                   : decodeAnswer(status.toInt(), reply->readAll()));
  });
}

}  // namespace app
