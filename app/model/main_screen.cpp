/*
 * Turns the account server's access answer and the tunnel's polled status into the main screen's
 * state, texts and access card, and runs the actions behind its buttons and tiles. The constructor
 * wires the foreground signal and the tray's connect action, starts the update timers, runs the
 * first refresh and starts three timers: a repeating status poll, a repeating quiet refresh and a
 * single-shot recheck. A refresh posts to /vb/api/app; an "ok" answer goes through applyAccess and
 * afterOk, any other answer through afterState, and each answer path ends in endRefresh, which
 * clears refreshRunning_ and loading_ and emits changed(). pollStatus replaces status_ and feeds
 * the traffic meter, and the text getters derive everything from status_, access_, account_,
 * error_ and the stored conf on every call.
 */
#include "app/model/main_screen.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSysInfo>
#include <QUrl>
#include <algorithm>

#include "app/model/app_core.h"
#include "app/model/build_config.h"
#include "app/model/formats.h"
#include "app/model/json_text.h"
#include "app/model/keys.h"
#include "app/model/latency_probe.h"
#include "app/model/update_manager.h"

namespace app {
namespace {

// Serialises only JSON objects, compactly; any other value, including a string or a missing
// member, gives an empty string, which applyAccess takes as a reason to remove the stored secret.
QString jsonText(const QJsonValue& value) {
  if (value.isObject()) {
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
  }
  return {};
}

}  // namespace

// The prefix counts toward the 40-character cut because the whole label is truncated: "Windows · "
// is 10 characters, so a 50-character host name keeps only its first 30.
QString deviceLabelFor(const QString& hostName) {
  return (QStringLiteral("Windows · ") + hostName).left(40);
}

MainScreen::MainScreen(AppCore& core, QObject* parent, Timing timing)
    : QObject(parent),
      core_(core),
      updates_(UpdateManager::of(core)),
      timing_(timing),
      client_(core.client()) {
  // A quiet refresh on return to the foreground updates the card without clearing it or showing
  // the loading state.
  connect(&core_, &AppCore::foreground, this, [this] {
    refresh(true);
    updates_.checkOnResume();
  });
  // The tray action is guarded by a QPointer, so a call after this screen is destroyed does
  // nothing instead of touching a freed object.
  QPointer<MainScreen> self(this);
  core_.tray().setConnectAction([self] {
    if (self) self->toggle();
  });
  updates_.setRolloutBucket(core_.installationId());
  updates_.startTimers();
  // The label must be set before the first refresh, which sends it as "model"; otherwise the
  // member's default would go out.
  deviceLabel_ = deviceLabelFor(QSysInfo::machineHostName());
  // The first refresh is loud: loading_ starts true and stays so until the answer or a failure
  // arrives.
  refresh();

  // The poll and the periodic refresh repeat; the recheck timer is single-shot and only
  // finishRefresh starts it, for a "wait" answer.
  pollTimer_.setInterval(timing_.pollMs);
  connect(&pollTimer_, &QTimer::timeout, this, &MainScreen::pollStatus);
  pollTimer_.start();
  refreshTimer_.setInterval(timing_.refreshMs);
  connect(&refreshTimer_, &QTimer::timeout, this, [this] { refresh(true); });
  refreshTimer_.start();
  recheckTimer_.setSingleShot(true);
  recheckTimer_.setInterval(timing_.recheckMs);
  connect(&recheckTimer_, &QTimer::timeout, this, [this] { refresh(true); });
}

MainScreen::~MainScreen() = default;

// ---- state

Link MainScreen::link() const {
  // Derived afresh on each call from the last polled status, the busy flag and the current time,
  // so the link can turn stuck as time passes without a new poll.
  return linkState(status_, busy_, core_.now());
}

QString MainScreen::deviceName() const {
  // Empty until an access answer has arrived, and also when the answer has no "name".
  return access_ ? access_->value(QStringLiteral("name")).toString() : QString();
}

bool MainScreen::hasConf() const {
  // Reads the secret store on every call rather than caching, so a conf stored from elsewhere
  // changes the button and texts at once.
  return core_.secrets().get(key::kConf).has_value();
}

// ---- texts

QString MainScreen::pillText() const {
  switch (link()) {
    case Link::off:
      return QStringLiteral("Отключено");
    case Link::connecting:
      return QStringLiteral("Подключаемся");
    case Link::on:
      return QStringLiteral("Подключено");
    case Link::stuck:
      return QStringLiteral("Нет ответа");
  }
  return {};
}

QString MainScreen::buttonLabel() const {
  const Link l = link();
  // A stuck link counts as on here, so the button offers to disconnect it, matching toggle(),
  // which only looks at status_.on.
  return l == Link::on || l == Link::stuck ? QStringLiteral("ОТКЛЮЧИТЬ")
                                           : QStringLiteral("ПОДКЛЮЧИТЬСЯ");
}

bool MainScreen::buttonActive() const {
  // Disconnecting is possible whenever the tunnel reports on; connecting needs a stored conf and
  // loading_ false, and since loading_ starts true the button is inactive until the first refresh
  // ends.
  return (hasConf() && !loading_) || status_.on;
}

QString MainScreen::stateLine() const {
  const qint64 now = core_.now();
  switch (link()) {
    case Link::on:
      // status_.since and core_.now() are both in seconds; e.g. 247 s since the start gives
      // "Подключено · 04:07".
      return QStringLiteral("Подключено · ") + formatDuration(now - status_.since);
    case Link::connecting:
      // After more than 15 s of a tunnel that is on but not yet linked, the longer search line
      // replaces the plain one.
      if (status_.on && now - status_.since > 15) {
        return QStringLiteral("Подбираем лучший путь, это до минуты");
      }
      return QStringLiteral("Подключаемся…");
    case Link::stuck:
      return QStringLiteral("Сервер не отвечает. Проверьте интернет");
    case Link::off:
      // While off, a stored conf takes precedence over the loading and missing-access lines.
      if (hasConf()) return QStringLiteral("Нажмите, чтобы подключиться");
      return loading_ ? QStringLiteral("Загружаем доступ…") : QStringLiteral("Доступ ещё не выдан");
  }
  return {};
}

bool MainScreen::trafficVisible() const {
  // Hidden while the session has carried no bytes yet, even with the link on.
  return link() == Link::on && status_.rx + status_.tx > 0;
}

QString MainScreen::speedLine() const {
  return QStringLiteral("↓ ") + formatSpeed(traffic_.rxSpeed()) + QStringLiteral("   ↑ ") +
         formatSpeed(traffic_.txSpeed());
}

QString MainScreen::volumeLine() const {
  // The day total comes from settings, where the traffic meter adds each session's bytes and
  // restarts at local midnight.
  return QStringLiteral("за сеанс ") + formatVolume(status_.rx + status_.tx) +
         QStringLiteral(" · сегодня ") + formatVolume(core_.settings().integerOr(key::kDayBytes));
}

QString MainScreen::checkButtonLabel() {
  return QStringLiteral("Проверить связь");
}

QString MainScreen::offError() const {
  // The tunnel's error text is exposed only while off; in other states it stays hidden even if
  // set.
  return link() == Link::off ? status_.err : QString();
}

AccessCard MainScreen::accessCard() const {
  using Kind = AccessCard::Kind;
  using Action = CardButton::Action;
  // Built fresh on each call; a card of kind none means no answer yet or a state no branch
  // handles.
  AccessCard card;
  // The no-connection card appears only while no access answer is held: a failure after a
  // successful answer leaves the earlier card showing.
  if (error_ && !access_) {
    card.kind = Kind::noConnection;
    card.title = QStringLiteral("Нет связи с сервером");
    // With a stored conf the user can still connect, so the server's error text is replaced by
    // that reassurance.
    card.text = hasConf() ? QStringLiteral(
                                "Подключиться можно и так: по последнему доступу. Сведения "
                                "обновятся, когда появится связь.")
                          : *error_;
    card.buttons.push_back({QStringLiteral("Повторить"), {}, false, false, Action::retry, {}});
    return card;
  }
  if (!access_) return card;
  const QJsonObject& a = *access_;
  const QString state = a.value(QStringLiteral("state")).toString();
  // The same plans button and text serve both the expired state and "none" with a used trial.
  const CardButton plans{QStringLiteral("Выбрать тариф"), {}, true, false, Action::openPlans, {}};
  const QString expiredText =
      QStringLiteral("Продлите в кабинете: доступ включится сам, ничего настраивать не нужно.");
  if (state == QLatin1String("ok")) {
    card.kind = Kind::ok;
    card.heading = QStringLiteral("ВАШ ДОСТУП");
    // While "hsWait" is set the term starts at the first connection, so no end date is shown.
    const bool hsWait = a.value(QStringLiteral("hsWait")).toBool();
    card.rows.push_back(
        {QStringLiteral("Действует"),
         hsWait ? QStringLiteral("сутки с первого подключения")
                : QStringLiteral("до ") +
                      formatAccessEnd(qint64(a.value(QStringLiteral("until")).toDouble()))});
    card.rows.push_back({QStringLiteral("Устройство"), deviceLabel_});
    if (a.value(QStringLiteral("trial")).toBool()) {
      card.rows.push_back({QStringLiteral("Тариф"), QStringLiteral("пробные сутки")});
    }
    card.buttons.push_back(
        {QStringLiteral("Продлить"), QStringLiteral("bolt"), false, false, Action::openPlans, {}});
  } else if (state == QLatin1String("wait")) {
    card.kind = Kind::wait;
    card.title = QStringLiteral("Готовим доступ");
    card.text = QStringLiteral("Обычно это меньше минуты. Экран обновится сам.");
    card.endlessProgress = true;
  } else if (state == QLatin1String("full")) {
    card.kind = Kind::full;
    card.title = QStringLiteral("Все места заняты");
    const QJsonArray devices = a.value(QStringLiteral("devices")).toArray();
    card.text = !devices.isEmpty()
                    ? QStringLiteral(
                          "Это устройство уже подключали файлом? Выберите его, место "
                          "по тарифу не потратится.")
                    : QStringLiteral(
                          "По тарифу больше нет свободных устройств. Удалите лишнее в "
                          "кабинете или возьмите тариф побольше.");
    // Each device becomes a button carrying its account name and marked busy while busy_ is set; a
    // blank or whitespace label gets a 1-based placeholder, so the second device reads "Устройство
    // 2".
    for (int i = 0; i < devices.size(); ++i) {
      const QJsonObject device = devices[i].toObject();
      const QString label = device.value(QStringLiteral("label")).toString();
      card.buttons.push_back(
          {label.trimmed().isEmpty() ? QStringLiteral("Устройство %1").arg(i + 1) : label,
           QStringLiteral("smartphone"), false, busy_, Action::chooseDevice,
           device.value(QStringLiteral("name")).toString()});
    }
    card.buttons.push_back(
        {QStringLiteral("Открыть кабинет"), {}, false, false, Action::openHome, {}});
  } else if (state == QLatin1String("none") &&
             !(account_ && account_->value(QStringLiteral("trialUsed")).toBool())) {
    card.kind = Kind::trial;
    card.heading = QStringLiteral("БЕЗ ОПЛАТЫ И КАРТЫ");
    card.badge = QStringLiteral("24 ч");
    card.title = QStringLiteral("Попробуйте бесплатно");
    card.text = QStringLiteral("Сутки начнутся с первого подключения.");
    card.buttons.push_back({QStringLiteral("Попробовать"), {}, true, busy_, Action::trial, {}});
  } else if (state == QLatin1String("paused")) {
    card.kind = Kind::paused;
    card.title = QStringLiteral("Доступ заморожен");
    card.text = QStringLiteral("Разморозить можно в кабинете, оставшиеся дни сохранены.");
    card.buttons.push_back(
        {QStringLiteral("Открыть кабинет"), {}, true, false, Action::openHome, {}});
  } else if (state == QLatin1String("expired")) {
    card.kind = Kind::expired;
    card.title = QStringLiteral("Срок закончился");
    card.text = expiredText;
    card.buttons.push_back(plans);
  } else if (state == QLatin1String("none")) {
    card.kind = Kind::noAccess;
    card.title = QStringLiteral("Нет доступа");
    card.text = expiredText;
    card.buttons.push_back(plans);
  }
  // Any other state returns the card still of kind none with no texts or buttons.
  return card;
}

std::vector<Tile> MainScreen::tiles() {
  return {{QStringLiteral("chat_bubble"), QStringLiteral("Поддержка"),
           QStringLiteral("отвечает человек"), Tile::Action::telegram},
          {QStringLiteral("dashboard"), QStringLiteral("Кабинет"),
           QStringLiteral("устройства, оплата, настройки"), Tile::Action::cabinet},
          {QStringLiteral("tune"), QStringLiteral("Настройки"),
           QStringLiteral("защита, приложения, сервер"), Tile::Action::settings}};
}

int MainScreen::buttonSize(int availableHeight) {
  // Thirty percent of the height, clamped to 132..200: 300 gives 90, raised to 132; 500 gives 150;
  // 1000 gives 300, cut to 200.
  return std::clamp(int(availableHeight * 0.3), 132, 200);
}

// ---- actions

void MainScreen::toggle() {
  // Any tunnel reporting on, including a connecting or stuck one, is disconnected; the result is
  // ignored and the next poll shows the change.
  if (status_.on) {
    core_.tunnel().disconnectTunnel(this, [] {});
    return;
  }
  const std::optional<QString> conf = core_.secrets().get(key::kConf);
  // Without a stored conf the call does nothing; pressConnect covers that case with a message
  // instead.
  if (!conf) return;
  // busy_ makes link() report connecting at once, before the bridge answers.
  busy_ = true;
  emit changed();
  SettingsStore& settings = core_.settings();
  // The stored conf gets its endpoint port replaced by the remembered one, e.g. ":51820" becomes
  // ":40001", and the ports list, fallback description and hint are passed along.
  core_.tunnel().connectTunnel(
      withEndpointPort(*conf, settings.textOr(key::kPort)), settings.textOr(key::kPorts),
      core_.secrets().get(key::kFb).value_or(QString()), settings.textOr(key::kHint), this,
      [this](std::expected<void, ConnectFailure> result) {
        // the bridge's own failures reach the user through the next status ("err")
        if (!result && result.error().beforeBridge) emit message(result.error().message);
        // The timer is tied to this screen as context, so the flag reset is dropped if the screen
        // is destroyed first.
        QTimer::singleShot(timing_.toggleBusyMs, this, [this] {
          busy_ = false;
          emit changed();
        });
      });
}

bool MainScreen::pressConnect() {
  if (buttonActive()) {
    toggle();
    return true;
  }
  // The message differs depending on whether the access is still loading or simply not granted.
  emit message(loading_ ? QStringLiteral("Загружаем доступ, секунду")
                        : QStringLiteral("Сначала выберите устройство или тариф справа"));
  return false;
}

void MainScreen::pollStatus() {
  // A failed read keeps the previous status in place.
  core_.tunnel().readStatus(this, [this](std::expected<TunnelStatus, QString> result) {
    // a read that started before the sign-out must not call the tunnel up again
    if (!result || signingOut_) return;
    const TunnelStatus& next = *result;
    SettingsStore& settings = core_.settings();
    // A tunnel that is on with hs under 180 over a port other than the remembered one makes that
    // port the remembered one, e.g. a handshake through :40002 replaces a stored 40001.
    if (next.on && next.hs && *next.hs < 180 && next.port &&
        *next.port != settings.textOr(key::kPort)) {
      settings.setText(key::kPort, *next.port);
    }
    // The meter computes speeds and the day total from successive readings, using the current time
    // to find the local day.
    traffic_.update(next, settings, core_.now());
    status_ = next;
    emit changed();
    // The tray shows connected only for a linked tunnel, not while connecting or stuck.
    core_.tray().setConnected(link() == Link::on);
  });
}

void MainScreen::refresh(bool quiet, std::optional<QString> deviceName) {
  // One refresh at a time: a timer or foreground refresh during another is dropped, while a device
  // choice is always sent, even over a running one.
  if (refreshRunning_ && !deviceName) return;
  refreshRunning_ = true;
  // A quiet refresh keeps the current card and error visible; a loud one clears the error and
  // shows loading.
  if (!quiet) {
    loading_ = true;
    error_.reset();
    emit changed();
  }
  // "dv" echoes the direct-networks version stored from an earlier answer, empty until one has
  // arrived.
  QJsonObject body{{QStringLiteral("install"), core_.installationId()},
                   {QStringLiteral("model"), deviceLabel_},
                   {QStringLiteral("ver"), QString::fromUtf8(config::kVersion)},
                   {QStringLiteral("os"), QStringLiteral("windows")},
                   {QStringLiteral("dv"), core_.settings().textOr(key::kDirectV)}};
  if (deviceName) body.insert(QStringLiteral("name"), *deviceName);
  // While the tunnel is on its mode is reported, an empty mode being sent as "zerv".
  if (status_.on) {
    body.insert(QStringLiteral("mode"),
                status_.mode.isEmpty() ? QStringLiteral("zerv") : status_.mode);
  }
  client_.post(QStringLiteral("/vb/api/app"), body, this, [this](ApiResult result) {
    if (!result) {
      failRefresh(result.error().message, result.error().status);
      return;
    }
    const QJsonObject answer = *result;
    // Only an "ok" answer carries a conf; one without a string conf is failed with status 0, which
    // never signs out.
    if (answer.value(QStringLiteral("state")).toString() == QLatin1String("ok")) {
      const QJsonValue conf = answer.value(QStringLiteral("conf"));
      if (!conf.isString()) {  // an answer without its required member
        failRefresh(QString::fromUtf8(kNoConnection), 0);
        return;
      }
      // Compared with the conf stored before applyAccess overwrites it; with no earlier conf
      // nothing counts as changed, so a first conf neither clears the port nor reconnects.
      const std::optional<QString> before = core_.secrets().get(key::kConf);
      const bool changed = before && *before != conf.toString();
      applyAccess(answer);
      afterOk(answer, changed);
      return;
    }
    afterState(answer);
  });
}

void MainScreen::applyAccess(const QJsonObject& a) {
  SecretStore& secrets = core_.secrets();
  SettingsStore& settings = core_.settings();
  // Every ok answer overwrites these values; a missing "until" is stored as 0 and missing ports as
  // an empty list.
  secrets.set(key::kConf, a.value(QStringLiteral("conf")).toString());
  settings.setInteger(key::kUntil, qint64(a.value(QStringLiteral("until")).toDouble()));
  QStringList ports;
  // Ports may arrive as strings or numbers and plainText turns both into text, so ["40001", 40002]
  // is stored as "40001,40002".
  for (const QJsonValue& port : a.value(QStringLiteral("ports")).toArray()) {
    ports.append(plainText(port));
  }
  settings.setText(key::kPorts, ports.join(u','));
  // fb and turn are kept only as compact JSON objects: {"b":1} is stored as {"b":1}, while a
  // missing or non-object member removes the stored secret.
  for (const char* name : {key::kFb, key::kTurn}) {
    const QString text = jsonText(a.value(QLatin1String(name)));
    secrets.set(name, text.isEmpty() ? std::nullopt : std::optional<QString>(text));
  }
  // The version is stored only when "nets" is an array; otherwise the previous version stays.
  const QJsonObject direct = a.value(QStringLiteral("direct")).toObject();
  if (direct.value(QStringLiteral("nets")).isArray()) {
    // the direct-networks hook of this platform does nothing; only the version is reported back
    settings.setText(key::kDirectV, plainText(direct.value(QStringLiteral("v"))));
  }
  settings.setText(key::kHint, a.value(QStringLiteral("hint")).toString());
}

void MainScreen::afterOk(const QJsonObject& answer, bool confChanged) {
  SettingsStore& settings = core_.settings();
  // Read before any change, so the checks below see the port as it was before this answer.
  const QString port = settings.textOr(key::kPort);
  const QString conf = answer.value(QStringLiteral("conf")).toString();
  // A new conf clears the remembered port. With the same conf the port is kept if it is in the
  // ports list applyAccess just stored, or if the conf already holds ":" + port + newline; e.g.
  // 40009 with ports 40001,40002 and an endpoint at :51820 is cleared.
  if (confChanged) {
    settings.setText(key::kPort, QString());
  } else if (!port.isEmpty() && !settings.textOr(key::kPorts).split(u',').contains(port) &&
             !conf.contains(u':' + port + u'\n')) {
    settings.setText(key::kPort, QString());
  }
  // The lambda copies the answer because it may run later from the tunnel callback, after this
  // call has returned.
  auto rest = [this, answer] {
    const QJsonValue probe = answer.value(QStringLiteral("probe"));
    // The probe starts only when the answer holds a probe object, and is told whether the tunnel
    // is on.
    if (probe.isObject()) {
      LatencyProbe::start(probe.toObject(), core_.settings(), client_, core_.now(), status_.on,
                          &core_);
    }
    finishRefresh(answer);
  };
  // A working tunnel is reconnected with the new conf; as the port was just cleared, the conf
  // keeps its own endpoint port. rest runs on the connect's result, whatever it is.
  if (confChanged && status_.on) {
    core_.tunnel().connectTunnel(
        withEndpointPort(conf, settings.textOr(key::kPort)), settings.textOr(key::kPorts),
        core_.secrets().get(key::kFb).value_or(QString()), settings.textOr(key::kHint), this,
        [rest](std::expected<void, ConnectFailure>) { rest(); });
    return;
  }
  rest();
}

void MainScreen::afterState(const QJsonObject& answer) {
  const QString state = answer.value(QStringLiteral("state")).toString();
  // Only "none" and "expired" fetch the account, which decides the trial offer and the support
  // bot; a failed fetch sets account_ to an empty object rather than leaving the old one.
  auto fetchAccount = [this, answer, state] {
    if (state != QLatin1String("none") && state != QLatin1String("expired")) {
      finishRefresh(answer);
      return;
    }
    client_.get(QStringLiteral("/vb/api/me"), this, [this, answer](ApiResult me) {
      account_ = me ? *me : QJsonObject();
      finishRefresh(answer);
    });
  };
  // Expired and paused answers take the tunnel down first and continue in the disconnect's
  // callback.
  if (state == QLatin1String("expired") || state == QLatin1String("paused")) {
    core_.tunnel().disconnectTunnel(this, fetchAccount);
    return;
  }
  fetchAccount();
}

void MainScreen::finishRefresh(const QJsonObject& answer) {
  // Any answer stops a pending recheck and only "wait" starts it again, so the server is asked
  // every recheckMs until the state changes.
  recheckTimer_.stop();
  if (answer.value(QStringLiteral("state")).toString() == QLatin1String("wait")) {
    recheckTimer_.start();
  }
  access_ = answer;
  endRefresh();
}

void MainScreen::failRefresh(const QString& message, int status) {
  // A 401 ends the refresh before signing out, so refreshRunning_ and loading_ are cleared first,
  // and no error text is set.
  if (status == 401) {
    endRefresh();
    signOut();
    return;
  }
  // The error is stored but access_ is left as it was, so an earlier answer keeps its card.
  error_ = message;
  endRefresh();
}

void MainScreen::endRefresh() {
  refreshRunning_ = false;
  loading_ = false;
  emit changed();
}

void MainScreen::activate(const CardButton& button) {
  switch (button.action) {
    case CardButton::Action::openPlans:
      openCabinet(QStringLiteral("plans"));
      return;
    case CardButton::Action::openHome:
      openCabinet(QStringLiteral("home"));
      return;
    case CardButton::Action::trial:
      startTrial();
      return;
    case CardButton::Action::chooseDevice:
      // A device choice runs a loud refresh whose request carries the device's account name.
      refresh(false, button.device);
      return;
    case CardButton::Action::retry:
      refresh(false);
      return;
  }
}

void MainScreen::activate(Tile::Action tile) {
  switch (tile) {
    case Tile::Action::telegram:
      openTelegram();
      return;
    case Tile::Action::cabinet:
      openCabinet(QStringLiteral("home"));
      return;
    case Tile::Action::settings:
      emit settingsRequested();
      return;
  }
}

void MainScreen::startTrial() {
  // The trial button shows busy until the answer arrives; on failure the server's message is
  // emitted, and either way a quiet refresh fetches the new state.
  busy_ = true;
  emit changed();
  client_.post(QStringLiteral("/vb/api/trial"),
               QJsonObject{{QStringLiteral("kind"), QStringLiteral("devices")}}, this,
               [this](ApiResult result) {
                 if (!result) emit message(result.error().message);
                 busy_ = false;
                 emit changed();
                 refresh(true);
               });
}

void MainScreen::openCabinet(const QString& target) {
  // The fallback is the account base plus /lk, with "#target" for anything but home, e.g.
  // ".../lk#plans" or ".../lk".
  const QString fallback = core_.transport().accountBase() + QStringLiteral("/lk") +
                           (target == QLatin1String("home") ? QString() : u'#' + target);
  // The request's context is core_ and the callback holds a QPointer to it, so opening the page
  // depends on the core and not on this screen.
  QPointer<AppCore> core(&core_);
  client_.post(QStringLiteral("/vb/api/weblink"), QJsonObject{{QStringLiteral("to"), target}},
               &core_, [core, fallback](ApiResult result) {
                 const QString url =
                     result ? result->value(QStringLiteral("url")).toString() : QString();
                 // only a web page: a link of another scheme could start a program
                 const QUrl parsed(url, QUrl::StrictMode);
                 const bool web = parsed.isValid() && (parsed.scheme() == QLatin1String("https") ||
                                                       parsed.scheme() == QLatin1String("http"));
                 if (!core) return;
                 if (!web || !core->openUrl(parsed)) {
                   core->openUrl(QUrl(fallback));
                 }
               });
}

void MainScreen::openTelegram() {
  // The account's bot replaces the build's default only when it is a non-empty string.
  QString bot = QString::fromUtf8(config::kDefaultBot);
  if (account_) {
    const QJsonValue named = account_->value(QStringLiteral("bot"));
    if (named.isString() && !named.toString().isEmpty()) bot = named.toString();
  }
  core_.openUrl(QUrl(QString::fromUtf8(config::kTelegramLinkBase) + bot));
}

void MainScreen::signOut() {
  // signingOut_ makes status reads still in flight drop their results, and the poll stops before
  // AppCore signs out.
  signingOut_ = true;
  pollTimer_.stop();
  core_.signOut();
}

}  // namespace app
