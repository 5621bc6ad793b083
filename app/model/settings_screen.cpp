/*
 * Presents the account's settings: the constructor loads the account answer, and apply picks this
 * device's record out of it to fill the mode, home network, label and sites fields. Each user
 * action goes through run, which sets the busy flag and hands the action a finish callback that
 * clears it; request sends one GET or POST, shows an error and finishes by itself, and leaves
 * finishing to the success handler otherwise. So every success handler ends with finish or with
 * load(finish). invite alone answers outside the screen's lifetime, through qApp and a QPointer.
 */
#include "app/model/settings_screen.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QPointer>

#include "app/model/build_config.h"
#include "app/model/json_text.h"

namespace app {
namespace {

// A value that is not an array reads as an empty list and gives an empty text; ["a.ru","b.ru"]
// gives "a.ru\nb.ru".
QString joinLines(const QJsonValue& list) {
  QStringList lines;
  for (const QJsonValue& item : list.toArray()) lines << plainText(item);
  return lines.join(u'\n');
}

// The last entry of the account's device lists named `deviceName`.
std::optional<QJsonObject> findDeviceRecord(const QJsonObject& account, const QString& deviceName) {
  // Every match overwrites the previous one, so when two subscriptions hold the same name the
  // later one wins; an empty name returns before searching, so an entry with an empty name never
  // matches.
  std::optional<QJsonObject> found;
  if (deviceName.isEmpty()) return found;
  for (const QJsonValue& sub : account.value(QStringLiteral("subs")).toArray()) {
    for (const QJsonValue& conf : sub.toObject().value(QStringLiteral("confs")).toArray()) {
      const QJsonValue name = conf.toObject().value(QStringLiteral("name"));
      if (name.isString() && name.toString() == deviceName) found = conf.toObject();
    }
  }
  return found;
}

}  // namespace

QString invitationText(const QString& link, const QString& code) {
  return QStringLiteral("Приглашение в orbisel: установите приложение ") + link +
         QStringLiteral(" и на экране входа введите код ") + code;
}

SettingsScreen::SettingsScreen(Opener opener, QObject* parent)
    : QObject(parent), opener_(std::move(opener)) {
  // An empty Finish: load checks it before calling.
  load({});
}

// With "servers" [{"n":1,"ms":40},{"n":"2"}] the choices are "0" Авто, "1" with the 40 ms line,
// and "2"; an empty or non-array list gives no choices, not even Авто.
std::vector<ServerChoice> SettingsScreen::serverChoices() const {
  std::vector<ServerChoice> choices;
  if (!account_) return choices;
  const QJsonArray servers = account_->value(QStringLiteral("servers")).toArray();
  if (servers.isEmpty()) return choices;
  choices.push_back({QStringLiteral("0"), QStringLiteral("Авто")});
  for (const QJsonValue& value : servers) {
    const QJsonObject server = value.toObject();
    const QString key = plainText(server.value(QStringLiteral("n")));
    QString label = QStringLiteral("Сервер ") + key;
    if (server.contains(QStringLiteral("ms")))
      label += u'\n' + plainText(server.value(QStringLiteral("ms"))) + QStringLiteral(" мс");
    choices.push_back({key, label});
  }
  return choices;
}

int SettingsScreen::currentServer() const {
  // A missing "server" counts as the automatic choice "0"; a number or a text is compared as text,
  // so 2 and "2" both match key "2".
  const QJsonValue chosen = account_ ? account_->value(QStringLiteral("server")) : QJsonValue();
  const QString key = chosen.isUndefined() ? QStringLiteral("0") : plainText(chosen);
  const std::vector<ServerChoice> choices = serverChoices();
  for (size_t i = 0; i < choices.size(); ++i)
    if (choices[i].key == key) return static_cast<int>(i);
  // Also reached when there are no choices at all, since the automatic key then has nothing to
  // match.
  return -1;
}

bool SettingsScreen::invitationShown() const {
  // Only a JSON true hides the invitation; the text "true" or any other value leaves it shown.
  return loaded() && account_->value(QStringLiteral("family")) != QJsonValue(true);
}

QString SettingsScreen::accountLine() const {
  if (!account_) return {};
  // Any channel other than "email", missing included, gives the Telegram line.
  if (account_->value(QStringLiteral("channel")).toString() == QLatin1String("email"))
    return QStringLiteral("Вход по почте: ") + account_->value(QStringLiteral("email")).toString();
  const QString name = account_->value(QStringLiteral("name")).toString();
  return QStringLiteral("Вход через Telegram") + (name.isEmpty() ? QString() : ": " + name);
}

QString SettingsScreen::versionLine() {
  return QStringLiteral("Версия приложения ") + QString::fromUtf8(config::kVersion);
}

void SettingsScreen::load(Finish done) {
  opener_.client.get(QStringLiteral("/vb/api/me"), this, [this, done](ApiResult result) {
    // On failure the loaded state stays as it was, and `done` still runs so an action that reloads
    // ends its busy state.
    if (result)
      apply(*result);
    else
      emit message(result.error().message);
    if (done) done();
  });
}

void SettingsScreen::apply(const QJsonObject& account) {
  // With no record the empty object gives the defaults: mode "std", home network off, empty label
  // and sites.
  deviceRecord_ = findDeviceRecord(account, opener_.deviceName);
  const QJsonObject record = deviceRecord_.value_or(QJsonObject());
  const QJsonObject opts = record.value(QStringLiteral("opts")).toObject();
  account_ = account;
  const QJsonValue dns = opts.value(QStringLiteral("dns"));
  mode_ = dns.isUndefined() ? QStringLiteral("std") : plainText(dns);
  // Only a JSON true turns the home network on.
  homeNetwork_ = opts.value(QStringLiteral("lan")) == QJsonValue(true);
  label_ = record.value(QStringLiteral("label")).toString();
  sites_ = joinLines(opts.value(QStringLiteral("direct")));
  emit changed();
}

void SettingsScreen::run(std::function<void(Finish)> action) {
  // A second action while one runs is dropped, not queued.
  if (busy_) return;
  busy_ = true;
  emit changed();
  // Requests answer only while this screen exists, so the finish never outlives it.
  action([this] {
    busy_ = false;
    emit changed();
  });
}

void SettingsScreen::request(const QString& path, std::optional<QJsonObject> body, Finish finish,
                             std::function<void(const QJsonObject&)> ok) {
  ApiCallback done = [this, finish, ok](ApiResult result) {
    if (result) {
      ok(*result);
      return;
    }
    emit message(result.error().message);
    // Only the error path finishes here; on success `ok` owns the call to finish, so it can chain
    // another request first.
    finish();
  };
  if (body)
    opener_.client.post(path, *body, this, std::move(done));
  else
    opener_.client.get(path, this, std::move(done));
}

void SettingsScreen::saveLabel() {
  run([this](Finish finish) {
    request(QStringLiteral("/vb/api/label"),
            QJsonObject{{QStringLiteral("name"), opener_.deviceName},
                        {QStringLiteral("label"), label_.trimmed()}},
            finish, [this, finish](const QJsonObject&) {
              emit message(QStringLiteral("Название сохранено"));
              finish();
            });
  });
}

void SettingsScreen::chooseMode(const QString& mode) {
  if (busy_ || mode == mode_) return;
  // The new mode stays on screen even if saving fails, as the failure path changes nothing back.
  mode_ = mode;
  saveOptions();
}

void SettingsScreen::setHomeNetwork(bool on) {
  if (busy_ || on == homeNetwork_) return;
  homeNetwork_ = on;
  saveOptions();
}

// Mode and home network are always sent together, so either change resends both current values.
void SettingsScreen::saveOptions() {
  run([this](Finish finish) {
    request(QStringLiteral("/vb/api/opts"),
            QJsonObject{{QStringLiteral("name"), opener_.deviceName},
                        {QStringLiteral("dns"), mode_},
                        {QStringLiteral("lan"), homeNetwork_},
                        {QStringLiteral("app"), true}},
            finish, [this, finish](const QJsonObject&) {
              // The refresh runs after the server has accepted the options and before the message.
              if (opener_.refresh) opener_.refresh();
              emit message(QStringLiteral("Сохранено. Подключение обновится само за пару секунд"));
              finish();
            });
  });
}

void SettingsScreen::chooseServer(int index) {
  const std::vector<ServerChoice> choices = serverChoices();
  if (busy_ || index < 0 || index >= static_cast<int>(choices.size())) return;
  // The automatic key "0" becomes server 0.
  const qint64 number = choices[index].key.toLongLong();
  run([this, number](Finish finish) {
    request(QStringLiteral("/vb/api/server"), QJsonObject{{QStringLiteral("n"), number}}, finish,
            [this, finish](const QJsonObject& answer) {
              emit message(plainText(answer.value(QStringLiteral("msg"))));
              // Reloading with `finish` keeps the screen busy until the new account answer has
              // updated the highlighted choice.
              load(finish);
            });
  });
}

void SettingsScreen::saveSites() {
  run([this](Finish finish) {
    request(QStringLiteral("/vb/api/direct"),
            QJsonObject{{QStringLiteral("name"), opener_.deviceName},
                        {QStringLiteral("sites"), sites_}},
            finish, [this, finish](const QJsonObject& answer) {
              // The answer's list replaces what was typed, and finish then emits changed so the
              // new text is shown; an answer without "sites" empties it.
              sites_ = joinLines(answer.value(QStringLiteral("sites")));
              emit message(QStringLiteral("Сохранено. Заработает в течение пары минут"));
              finish();
            });
  });
}

void SettingsScreen::sendSupport() {
  if (busy_) return;
  const QString text = support_.trimmed();
  // The length is taken after trimming: "  ab " is "ab", two characters, so it is refused without
  // a request.
  if (text.size() < kMinSupportLength) {
    emit message(QStringLiteral("Опишите вопрос"));
    return;
  }
  run([this, text](Finish finish) {
    opener_.sendSupport(text, this, [this, finish](ApiResult result) {
      if (result) {
        support_.clear();
        const bool byMail =
            account_ && account_->value(QStringLiteral("channel")).toString() == "email";
        emit message(QStringLiteral("Обращение №") +
                     plainText(result->value(QStringLiteral("ticket"))) +
                     QStringLiteral(" отправлено. Ответ придёт ") +
                     (byMail ? QStringLiteral("на почту") : QStringLiteral("в Telegram")));
      } else {
        emit message(result.error().message);
      }
      // Both branches finish, as this path bypasses request.
      finish();
    });
  });
}

void SettingsScreen::invite() {
  run([this](Finish finish) {
    // The clipboard gets the invitation even when the screen has closed meanwhile; the dialog
    // and the busy flag only while it is shown.
    QPointer<SettingsScreen> self(this);
    opener_.client.post(
        QStringLiteral("/vb/api/invite"), QJsonObject(), qApp, [self, finish](ApiResult result) {
          if (result) {
            const QString code = plainText(result->value(QStringLiteral("code")));
            QGuiApplication::clipboard()->setText(
                invitationText(plainText(result->value(QStringLiteral("link"))), code));
            if (self) emit self->invited(code);
          } else if (self) {
            emit self->message(result.error().message);
          }
          // finish touches the screen's members, so it runs only while the screen still exists.
          if (self) finish();
        });
  });
}

void SettingsScreen::signOut() {
  // Copied before the signal so it stays callable even if a receiver of closeRequested destroys
  // the screen and its opener_.
  const std::function<void()> signOut = opener_.signOut;
  emit closeRequested();
  if (signOut) signOut();
}

}  // namespace app
