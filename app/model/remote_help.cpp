/*
 * Runs support's request to see the screen. On each return to the foreground it checks the session
 * and the host's help state, then asks the account server whether support wants the screen. If so,
 * the user passes a consent dialog and a control dialog before sharing starts on the server and
 * the host. busy_ allows one flow at a time: it is set when the first dialog opens and cleared
 * through endFlow when a flow finishes. Choosing to open the system switch sets awaitingSwitch_,
 * so the next return starts sharing without asking the server again.
 */
#include "app/model/remote_help.h"

#include <QPointer>

#include "app/model/app_core.h"
#include "app/model/json_text.h"
#include "app/model/keys.h"

namespace app {
namespace {

// A function-local static, so every RemoteHelp in the process shares one token; it stays empty
// until a start answer arrives.
QString& sharedToken() {
  static QString token;
  return token;
}

bool isTrue(const QVariant& value) {
  // Only a real bool true counts: a string "true" or the number 1 reads as false.
  return value.typeId() == QMetaType::Bool && value.toBool();
}

// The host's answer as a map; nothing when it failed or gave something else.
std::optional<QVariantMap> mapAnswer(const std::expected<QVariant, QString>& answer) {
  if (!answer || answer->typeId() != QMetaType::QVariantMap) return std::nullopt;
  return answer->toMap();
}

}  // namespace

RemoteHelp::RemoteHelp(AppCore& core, NativeHost& host, ConsentDialogs& dialogs,
                       std::function<void()> checkUpdate, QObject* parent)
    : QObject(parent),
      core_(core),
      host_(host),
      dialogs_(dialogs),
      checkUpdate_(std::move(checkUpdate)) {}

QString RemoteHelp::shareToken() {
  return sharedToken();
}

void RemoteHelp::lifecycleChanged(bool foreground) {
  foreground_ = foreground;
  if (!foreground) return;
  if (checkUpdate_) checkUpdate_();
  if (awaitingSwitch_) {
    // the user comes back from the system's switch; a consent flow may not be running now
    awaitingSwitch_ = false;
    // done is empty: busy_ was already cleared when the control dialog ended.
    startSharing([] {});
    return;
  }
  askCheck();
}

void RemoteHelp::askCheck() {
  // With no session token, or while a flow is open, no request goes out at all.
  if (!foreground_ || busy_ || core_.secrets().get(key::kToken).value_or(QString()).isEmpty())
    return;
  const std::optional<QVariantMap> state = mapAnswer(host_.call(QStringLiteral("helpState")));
  // The host is already sharing, so nothing is asked. When the call fails, as on the desktop,
  // state is empty and the check goes on.
  if (state && isTrue(state->value(QStringLiteral("on")))) return;
  core_.client().get(QStringLiteral("/vb/api/help/ask"), this, [this](ApiResult answer) {
    // only an exact true: a failure or any other value asks nothing
    if (!answer || answer->value(QStringLiteral("ask")) != QJsonValue(true) || busy_) return;
    // busy_ is checked again here because two ask requests may be in flight from quick returns;
    // only the first true answer opens a dialog.
    busy_ = true;
    dialogs_.ask({QStringLiteral("Поддержка просит показать экран"),
                  QStringLiteral("Поддержка orbisel увидит экран этого устройства и сможет сама "
                                 "нажать нужное, чтобы всё настроить. Остановить показ можно в "
                                 "любой момент кнопкой в уведомлении."),
                  QStringLiteral("Не сейчас"), QStringLiteral("Разрешить"), false},
                 [this](bool yes) {
                   if (yes) return consent();
                   // The refusal is reported to the server and its answer is ignored; the flow
                   // ends at once, without waiting for it.
                   core_.client().post(QStringLiteral("/vb/api/help/askno"), QJsonObject(), this,
                                       [](ApiResult) {});
                   endFlow();
                 });
  });
}

void RemoteHelp::consent() {
  std::optional<QVariantMap> info = mapAnswer(host_.call(QStringLiteral("a11yInfo")));
  bool restricted = false;
  if (info) {
    const QVariant said = info->value(QStringLiteral("restricted"));
    // a host that does not say reads as restricted on Android 13 and later, the first time only
    restricted =
        isTrue(said) || (!infoAsked_ && info->value(QStringLiteral("sdk"), 0).toInt() >= 33);
    info->insert(QStringLiteral("restricted"), restricted);
    // Set only when the host answered, so the Android 13 guess applies once per model, and never
    // while the host keeps failing.
    infoAsked_ = true;
  }
  // Accessibility is already on, so the control dialog is skipped.
  if (info && isTrue(info->value(QStringLiteral("on")))) {
    startSharing([this] { endFlow(); });
    return;
  }
  askControl(restricted);
}

void RemoteHelp::askControl(bool restricted) {
  const QString text =
      restricted ? QStringLiteral(
                       "orbisel установлен из скачанного файла, и Android не даст включить "
                       "управление. Нажмите «Исправить»: откроется «orbisel установка», он "
                       "переустановит orbisel правильно за минуту. Потом войдите заново, и "
                       "поддержка пришлёт запрос ещё раз.")
                 : QStringLiteral(
                       "Откроется переключатель «orbisel: помощь поддержки». Включите его и "
                       "вернитесь назад: показ экрана начнётся сам.");
  dialogs_.ask({QStringLiteral("Разрешите управление"), text, QStringLiteral("Только показать"),
                restricted ? QStringLiteral("Исправить") : QStringLiteral("Открыть"), true},
               [this, restricted](bool yes) {
                 // "Только показать", or closing the dialog (it is closable), shares without
                 // control.
                 if (!yes) return startSharing([this] { endFlow(); });
                 if (restricted) {
                   const auto answer = host_.call(QStringLiteral("selfReinstall"));
                   // The host's error or its returned text is shown; an empty result falls back to
                   // the default hint.
                   const QString shown = !answer ? answer.error() : answer->toString();
                   emit message(shown.isEmpty()
                                    ? QStringLiteral("Открываю установщик orbisel, подтвердите, "
                                                     "если Android спросит")
                                    : shown);
                 } else {
                   // Set before endFlow, so lifecycleChanged starts sharing on the next return to
                   // the foreground.
                   awaitingSwitch_ = true;
                   (void)host_.call(QStringLiteral("a11yOpen"));
                 }
                 endFlow();
               });
}

void RemoteHelp::startSharing(std::function<void()> done) {
  const auto model = host_.call(QStringLiteral("model"));
  // Falls back to "Android" when the host fails, as it does on the desktop.
  const QString device = model ? model->toString() : QStringLiteral("Android");
  // Copied into the callback so the stop request can use the same client.
  const AccountClient client = core_.client();
  client.post(
      QStringLiteral("/vb/api/help/start"), QJsonObject{{QStringLiteral("device"), device}}, this,
      [this, client, done](ApiResult started) {
        if (!started) {
          // Nothing started on the server, so no stop is sent.
          emit message(started.error().message);
          return done();
        }
        // plainText gives the text form, so a numeric token 4711 is kept as "4711".
        sharedToken() = plainText(started->value(QStringLiteral("token")));
        const auto shared = host_.call(QStringLiteral("helpStart"),
                                       {{QStringLiteral("base"), core_.transport().accountBase()},
                                        {QStringLiteral("token"), sharedToken()}});
        // Only a bool true from the host counts; anything else tells the server to stop with the
        // same token before reporting why.
        if (shared && isTrue(*shared)) {
          emit message(QStringLiteral(
              "Экран виден поддержке. Остановить можно в уведомлении или в настройках orbisel"));
          return done();
        }
        client.post(QStringLiteral("/vb/api/help/stop"),
                    QJsonObject{{QStringLiteral("token"), sharedToken()}}, this,
                    [this, done](ApiResult) {
                      emit message(QStringLiteral("Показ не начат: нужно разрешить запись экрана"));
                      done();
                    });
      });
}

}  // namespace app
