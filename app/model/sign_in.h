// Sign-in by the Telegram bot (with a QR code of the confirm link), by an e-mail code after a
// small proof of work, or by a relative's invite code. All three end in AppCore::signIn.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <memory>
#include <optional>

#include "app/model/account_client.h"

namespace app {

class AppCore;

// The smallest n ≥ 0 whose SHA-256 of challenge + ":" + n begins with `bits` zero bits; none when
// `cancel` is raised first.
std::optional<quint64> solveProofOfWork(const QByteArray& challenge, int bits,
                                        const std::atomic<bool>& cancel);
// Leading zero bits beyond this take minutes of a core (about 2^28 hashes at two million a
// second), so a server asking for more is refused rather than obeyed.
inline constexpr int kMaxProofOfWorkBits = 28;
// The answer's "bits": 15 when it is not a number; none when out of 0…kMaxProofOfWorkBits.
std::optional<int> proofOfWorkBits(const QJsonValue& bits);
// Trimmed, upper-cased, only A–Z and 0–9 kept.
QString cleanInviteCode(const QString& typed);

struct SignInTiming {
  int pollMs = 2000;  // the Telegram confirmation check
};

class SignIn : public QObject {
  Q_OBJECT
 public:
  enum class Method { telegram, email, invite };
  static constexpr qint64 kLimitMinutes = 5;  // a Telegram attempt waits at most this long
  using Timing = SignInTiming;

  explicit SignIn(AppCore& core, QObject* parent = nullptr, Timing timing = Timing());
  ~SignIn() override;

  Method method() const { return method_; }
  void setMethod(Method method);  // empties the message
  bool busy() const { return busy_; }
  bool codeSent() const { return codeSent_; }
  const QString& message() const { return message_; }
  // The confirm link the QR code encodes, while a login link is known.
  std::optional<QString> qrLink() const { return loginLink_ ? confirmLink_ : std::nullopt; }
  const std::optional<QString>& loginLink() const { return loginLink_; }
  const std::optional<QString>& shortCode() const { return shortCode_; }
  const std::optional<QString>& botName() const { return botName_; }

  // The buttons and the fields' Enter. Each does nothing while busy.
  void startTelegram();
  void submitEmail(const QString& address, const QString& code);
  void otherEmail();  // the view also empties the code field
  void submitInvite(const QString& typed);

  // The screen's fixed texts.
  static QString telegramButton() { return QStringLiteral("Войти через Telegram"); }
  static QString qrCaption() {
    return QStringLiteral(
        "Telegram на другом устройстве? Отсканируйте код телефоном и подтвердите вход");
  }
  QString emailButton() const {
    return codeSent_ ? QStringLiteral("Войти") : QStringLiteral("Получить код");
  }

 signals:
  void changed();
  // The code field should take the focus (the e-mail code was sent).
  void codeFieldShown();

 private:
  void pollTick();
  void stopPolling();
  void showMessage(const QString& text);
  void requestCode(const QString& address);
  void handAnswerToRoot(const ApiResult& result);
  // A non-empty token signs in; anything else ends the attempt with a message.
  void handToRoot(const QJsonValue& token);

  AppCore& core_;
  Timing timing_;
  AccountClient client_;
  Method method_ = Method::telegram;
  bool busy_ = false;
  bool codeSent_ = false;
  QString message_;
  std::optional<QString> loginLink_;
  std::optional<QString> confirmLink_;
  std::optional<QString> shortCode_;
  std::optional<QString> botName_;
  QString nonce_;
  qint64 started_ = 0;
  QTimer pollTimer_;
  bool pollInFlight_ = false;
  std::shared_ptr<std::atomic<bool>> cancelWork_ = std::make_shared<std::atomic<bool>>(false);
  QThreadPool workers_;
};

}  // namespace app
