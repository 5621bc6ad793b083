/*
 * Drives the sign-in screen's three routes to a session token. The Telegram route posts to
 * /vb/login/start, opens the returned link and polls /vb/login/check on a timer until it gets a
 * token, a 410 refusal or the time limit. The e-mail route fetches a proof-of-work challenge,
 * solves it on the single worker thread and posts the address; a second submit then posts the
 * typed code. The invite route cleans the code locally and posts it. busy_ turns away every submit
 * while an exchange runs, each route reports through message_ and changed(), and a token goes
 * through handToRoot to AppCore::signIn.
 */
#include "app/model/sign_in.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>

#include "app/model/app_core.h"
#include "app/model/background.h"

namespace app {
namespace {

// Bits are read most significant first within each byte: for bits = 12, the whole first byte and
// the top four bits of the second must be zero. Asking for more bits than the digest holds always
// fails.
bool hasLeadingZeroBits(const QByteArray& digest, int bits) {
  for (int i = 0; i < bits; ++i) {
    if (i / 8 >= digest.size()) return false;
    if (quint8(digest[i / 8]) & (0x80 >> (i % 8))) return false;
  }
  return true;
}

}  // namespace

// Each try hashes the challenge, ':' and n as decimal text, e.g. "ch-7:0", then "ch-7:1". The
// cancel flag is loaded once per 4096 tries, whenever the low 12 bits of n are zero, including n =
// 0. With a bit count no digest can meet, cancel is the only way out of the loop.
std::optional<quint64> solveProofOfWork(const QByteArray& challenge, int bits,
                                        const std::atomic<bool>& cancel) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  const QByteArray prefix = challenge + ':';
  for (quint64 n = 0;; ++n) {
    if ((n & 0xfff) == 0 && cancel.load(std::memory_order_relaxed)) return std::nullopt;
    hash.reset();
    hash.addData(prefix);
    hash.addData(QByteArray::number(n));
    if (hasLeadingZeroBits(hash.result(), bits)) return n;
  }
}

// A missing or non-numeric field falls back to 15. The negated range test also refuses NaN, since
// every comparison with NaN is false. A huge value such as 1e300 is refused before the cast to int
// could overflow, and a fraction such as 3.7 passes and truncates to 3.
std::optional<int> proofOfWorkBits(const QJsonValue& bits) {
  if (!bits.isDouble()) return 15;
  const double value = bits.toDouble();
  if (!(value >= 0 && value <= kMaxProofOfWorkBits)) return std::nullopt;
  return int(value);
}

// Upper-casing happens before the filter, so lower-case Latin letters survive while letters
// outside A–Z are dropped even after upper-casing: "k7m2-p9qx " becomes "K7M2P9QX".
QString cleanInviteCode(const QString& typed) {
  QString cleaned;
  for (QChar c : typed.trimmed().toUpper()) {
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) cleaned.append(c);
  }
  return cleaned;
}

// With one worker thread, at most one proof of work runs at a time.
SignIn::SignIn(AppCore& core, QObject* parent, Timing timing)
    : QObject(parent), core_(core), timing_(timing), client_(core.transport(), QString()) {
  pollTimer_.setInterval(timing_.pollMs);
  connect(&pollTimer_, &QTimer::timeout, this, &SignIn::pollTick);
  workers_.setMaxThreadCount(1);
}

// Raising the shared cancel flag makes a running solveProofOfWork return within 4096 tries, and
// waitForDone blocks until it has, so no worker outlives this object.
SignIn::~SignIn() {
  cancelWork_->store(true);
  workers_.waitForDone();
}

void SignIn::setMethod(Method method) {
  method_ = method;
  message_.clear();
  emit changed();
}

void SignIn::showMessage(const QString& text) {
  message_ = text;
  emit changed();
}

void SignIn::startTelegram() {
  if (busy_) return;
  busy_ = true;
  message_.clear();
  emit changed();
  client_.post(QStringLiteral("/vb/login/start"), QJsonObject(), this, [this](ApiResult result) {
    if (!result) {
      busy_ = false;
      showMessage(result.error().message);
      return;
    }
    const QJsonValue nonce = result->value(QStringLiteral("nonce"));
    const QJsonValue link = result->value(QStringLiteral("link"));
    // Both fields must be strings; anything else ends the attempt with the no-connection text and
    // leaves the previous links untouched.
    if (!nonce.isString() || !link.isString()) {
      busy_ = false;
      showMessage(QString::fromUtf8(kNoConnection));
      return;
    }
    nonce_ = nonce.toString();
    loginLink_ = link.toString();
    confirmLink_ = core_.transport().accountBase() + QStringLiteral("/lk?tv=") + nonce_;
    static const QRegularExpression sixDigits(QStringLiteral("^\\d{6}$"));
    const QString shortCode = result->value(QStringLiteral("short")).toString();
    shortCode_ = sixDigits.match(shortCode).hasMatch() ? std::optional(shortCode) : std::nullopt;
    const QJsonValue bot = result->value(QStringLiteral("bot"));
    static const QRegularExpression botInLink(QStringLiteral("t\\.me/([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch match = botInLink.match(*loginLink_);
    botName_ = bot.isString()     ? std::optional(bot.toString())
               : match.hasMatch() ? std::optional(match.captured(1))
                                  : std::nullopt;
    core_.openUrl(QUrl(*loginLink_));
    message_ = QStringLiteral("В боте нажмите «Да, войти». Приложение откроет доступ само.");
    // started_ marks the start of this attempt for pollTick's time limit. pollInFlight_ is cleared
    // so the first tick of a new attempt is not skipped.
    started_ = core_.now();
    pollInFlight_ = false;
    pollTimer_.start();
    emit changed();
  });
}

// Ticks are skipped while a check is outstanding, so a slow server never has two checks open. The
// limit counts whole minutes of now() in seconds: 299 s gives 299/60 = 4 and polling goes on,
// while 300 s gives 5 and ends the attempt. Clearing loginLink_ also makes qrLink() empty.
void SignIn::pollTick() {
  if (pollInFlight_) return;
  if ((core_.now() - started_) / 60 >= kLimitMinutes) {
    stopPolling();
    busy_ = false;
    loginLink_.reset();
    showMessage(QStringLiteral("Время вышло, нажмите ещё раз"));
    return;
  }
  pollInFlight_ = true;
  client_.get(QStringLiteral("/vb/login/check?nonce=") +
                  QString::fromLatin1(QUrl::toPercentEncoding(nonce_)),
              this, [this](ApiResult result) {
                pollInFlight_ = false;
                // A success without a string token, such as a 202 while waiting, keeps polling.
                // The isActive test drops a token that arrives after the timer was stopped by a
                // timeout or a refusal.
                if (result) {
                  const QJsonValue token = result->value(QStringLiteral("token"));
                  if (token.isString() && pollTimer_.isActive()) {
                    stopPolling();
                    handToRoot(token);
                  }
                  return;
                }
                // Only 410 ends the attempt; every other error is retried on the next tick until
                // the time limit.
                if (result.error().status == 410) {
                  stopPolling();
                  busy_ = false;
                  showMessage(result.error().message);
                }
              });
}

void SignIn::stopPolling() {
  pollTimer_.stop();
}

// The address only has to contain '@'. While codeSent_ is false, the submit starts the
// proof-of-work request. Once it is set, the same call posts the trimmed typed code with the
// address.
void SignIn::submitEmail(const QString& typedAddress, const QString& typedCode) {
  if (busy_) return;
  const QString address = typedAddress.trimmed();
  if (!address.contains(u'@')) {
    showMessage(QStringLiteral("Укажите почту"));
    return;
  }
  busy_ = true;
  message_.clear();
  emit changed();
  if (!codeSent_) {
    requestCode(address);
    return;
  }
  client_.post(QStringLiteral("/vb/login/code"),
               QJsonObject{{QStringLiteral("email"), address},
                           {QStringLiteral("code"), typedCode.trimmed()}},
               this, [this](ApiResult result) { handAnswerToRoot(result); });
}

void SignIn::requestCode(const QString& address) {
  // A bit count above kMaxProofOfWorkBits ends the attempt before any work starts. The solver gets
  // its own copy of the shared cancel flag, so the flag stays alive as long as the worker needs
  // it.
  client_.get(QStringLiteral("/vb/login/pow"), this, [this, address](ApiResult pow) {
    if (!pow) {
      busy_ = false;
      showMessage(pow.error().message);
      return;
    }
    const QString challenge = pow->value(QStringLiteral("token")).toString();
    const std::optional<int> bits = proofOfWorkBits(pow->value(QStringLiteral("bits")));
    if (!bits) {
      busy_ = false;
      showMessage(QStringLiteral("Сервер запросил непосильную проверку. Попробуйте позже"));
      return;
    }
    runInBackground(
        workers_, this, this,
        [challenge, bits = *bits, cancel = cancelWork_] {
          return solveProofOfWork(challenge.toUtf8(), bits, *cancel);
        },
        [this, address, challenge](std::optional<quint64> n) {
          // No result means the solver was cancelled, so nothing is posted.
          if (!n) return;
          const QJsonObject proof{{QStringLiteral("token"), challenge},
                                  {QStringLiteral("nonce"), QString::number(*n)}};
          client_.post(
              QStringLiteral("/vb/login/email"),
              QJsonObject{{QStringLiteral("email"), address}, {QStringLiteral("pow"), proof}}, this,
              [this, address](ApiResult sent) {
                // busy_ clears on either outcome of the e-mail post. codeSent_ switches the next
                // submit to code checking and emailButton() to its second text.
                busy_ = false;
                if (!sent) {
                  showMessage(sent.error().message);
                  return;
                }
                codeSent_ = true;
                showMessage(QStringLiteral("Код отправлен на ") + address +
                            QStringLiteral(". Нет письма: проверьте «Спам»."));
                emit codeFieldShown();
              });
        });
  });
}

// Only the code step is reset, so the next submit asks for a new code.
void SignIn::otherEmail() {
  codeSent_ = false;
  message_.clear();
  emit changed();
}

void SignIn::submitInvite(const QString& typed) {
  if (busy_) return;
  const QString code = cleanInviteCode(typed);
  // Length is checked after cleaning, so "k7m2-p9qx0", which keeps nine characters, is refused
  // locally with no request.
  if (code.size() != 8) {
    showMessage(QStringLiteral(
        "Код приглашения: 8 латинских букв и цифр из ссылки близкого, например K7M2P9QX"));
    return;
  }
  busy_ = true;
  message_.clear();
  emit changed();
  client_.post(QStringLiteral("/vb/login/invite"), QJsonObject{{QStringLiteral("code"), code}},
               this, [this](ApiResult result) { handAnswerToRoot(result); });
}

void SignIn::handAnswerToRoot(const ApiResult& result) {
  if (!result) {
    busy_ = false;
    showMessage(result.error().message);
    return;
  }
  handToRoot(result->value(QStringLiteral("token")));
}

// busy_ is cleared before the check so both outcomes leave the screen free. On success, changed()
// is emitted before AppCore::signIn receives the token.
void SignIn::handToRoot(const QJsonValue& token) {
  busy_ = false;
  // an empty token signs nobody in: the attempt ends here instead of waiting for good
  if (!token.isString() || token.toString().isEmpty()) {
    showMessage(QString::fromUtf8(kBadAnswer));
    return;
  }
  emit changed();
  core_.signIn(token.toString());
}

}  // namespace app
