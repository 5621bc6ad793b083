/*
 * Drives MainScreen against the fixture's fake account server, a fake tunnel bridge that records
 * its calls in script files, a tray, a URL opener and a clock. Most cases start the fixture,
 * script the server's answers, open the screen and wait for its first refresh to end, then check
 * stored settings and secrets, outgoing requests, the access card and the text getters. kFast
 * keeps the periodic poll and refresh out of the way so tests poll by hand, while the recheck and
 * busy delays stay short. The format functions and the traffic meter are checked directly under a
 * fixed local time zone.
 */
#include "app/model/main_screen.h"

#include <QTcpServer>
#include <QtTest>
#include <ctime>

#include "app/model/formats.h"
#include "app/model/keys.h"
#include "app/model/latency_probe.h"
#include "app/model/testing/app_fixture.h"

using app::AccessCard;
using app::CardButton;
using app::Link;
using app::MainScreen;
using app::testing::AppFixture;
using app::testing::TestServer;
using Response = TestServer::Response;

namespace {

// The endpoint port 51820 lets the port rules and the port swap on connect be seen in the conf
// text.
const QString kConf =
    "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = vpn.test:51820\nPersistentKeepalive = 25\n";
// In MainScreenTiming order: poll and refresh once a minute, recheck after 50 ms, busy cleared 10
// ms after a connect's result.
const MainScreen::Timing kFast{60000, 60000, 50, 10};  // polls are driven by hand

}  // namespace

class MainScreenTest : public QObject {
  Q_OBJECT

  // Makes the screen and waits for its first refresh to end.
  static std::unique_ptr<MainScreen> open(AppFixture& f, MainScreen::Timing timing = kFast) {
    auto screen = std::make_unique<MainScreen>(*f.core, nullptr, timing);
    // Returns null if loading does not end within 5 s; each caller checks the result with QVERIFY.
    if (!QTest::qWaitFor([&] { return !screen->loading(); }, 5000)) return nullptr;
    return screen;
  }
  static void answerApp(AppFixture& f, const QJsonObject& answer, int status = 200) {
    f.server.answer("POST", "/vb/api/app", answer, status);
  }
  // Turns the fake bridge's tunnel on and lets the screen see it.
  static void connectAndPoll(AppFixture& f, MainScreen& screen) {
    // Connects through the core's tunnel, not the screen, so busy_ is never set; the local context
    // object binds the callback to this scope.
    bool done = false;
    QObject context;
    f.core->tunnel().connectTunnel(kConf, "", "", "", &context, [&](auto) { done = true; });
    QVERIFY(QTest::qWaitFor([&] { return done; }));
    pollOnce(screen);
  }
  static void pollOnce(MainScreen& screen) {
    // Waits for the changed() that this poll's answer emits, so the new status is in place before
    // the test reads it.
    bool changed = false;
    auto c = QObject::connect(&screen, &MainScreen::changed, [&] { changed = true; });
    screen.pollStatus();
    QVERIFY(QTest::qWaitFor([&] { return changed; }));
    QObject::disconnect(c);
  }

 private slots:
  void initTestCase() {
    // A fixed zone makes the date and midnight checks below the same on every machine.
    qputenv("TZ", "MSK-3");  // three hours east of UTC, no daylight saving
    tzset();
  }

  void formatsAtTheirBoundaries() {
    // The unit switches to МБ/с at exactly 1048576 bytes per second; one byte less still reads in
    // КБ/с, as 1024.
    QCOMPARE(app::formatSpeed(1048576), "1,0 МБ/с");
    QCOMPARE(app::formatSpeed(1048575), "1024 КБ/с");
    QCOMPARE(app::formatSpeed(1.5 * 1048576), "1,5 МБ/с");
    QCOMPARE(app::formatSpeed(37 * 1024 + 511), "37 КБ/с");
    QCOMPARE(app::formatSpeed(0), "0 КБ/с");
    QCOMPARE(app::formatVolume(1), "1 МБ");
    // Volumes never show below 1 МБ, even for zero bytes.
    QCOMPARE(app::formatVolume(0), "1 МБ");
    QCOMPARE(app::formatVolume(1073741823), "1024 МБ");
    QCOMPARE(app::formatVolume(1073741824), "1,0 ГБ");
    QCOMPARE(app::formatVolume(qint64(2.3 * 1073741824)), "2,3 ГБ");
    // Durations gain an hours field from 3600 s on.
    QCOMPARE(app::formatDuration(3599), "59:59");
    QCOMPARE(app::formatDuration(3600), "1:00:00");
    QCOMPARE(app::formatDuration(247), "04:07");
    QCOMPARE(app::formatDuration(3729), "1:02:09");
    QCOMPARE(app::formatDuration(36000), "10:00:00");
    // 2024-03-04 22:30 UTC is already 5 March in local time
    QCOMPARE(app::formatAccessEnd(1709591400), "5 марта");
    QCOMPARE(app::formatAccessEnd(1704056400), "1 января");  // local midnight
  }

  void speedsAndTheDaysTraffic() {
    QTemporaryDir dir;
    app::SettingsStore settings(dir.path());
    app::TrafficMeter meter;
    const qint64 beforeMidnight = 1709585999;  // 23:59:59 local
    settings.setInteger("day", 20240304);
    settings.setInteger("dayBytes", 1000);
    auto on = [](qint64 rx, qint64 tx) {
      app::TunnelStatus s;
      s.on = true;
      s.rx = rx;
      s.tx = tx;
      return s;
    };
    struct Step {
      app::TunnelStatus status;
      qint64 now;
      double rxSpeed, txSpeed;
      qint64 dayBytes, day;
    } steps[] = {
        {on(100, 10), beforeMidnight - 2, 0, 0, 1000, 20240304},         // first read: no speed
        {on(300, 30), beforeMidnight - 1, 200, 20, 1220, 20240304},      // 220 bytes carried
        {on(50, 40), beforeMidnight, 0, 0, 1220, 20240304},              // counters went down
        {on(150, 45), beforeMidnight + 1, 100, 5, 105, 20240305},        // after local midnight
        {app::TunnelStatus{}, beforeMidnight + 2, 0, 0, 105, 20240305},  // off
        {on(500, 500), beforeMidnight + 3, 0, 0, 105, 20240305},         // on again: starts over
    };
    // Each step feeds one reading and checks the speeds and day after it: the second adds
    // (300-100)+(30-10)=220 to 1000; falling counters give no speed and add nothing; after
    // midnight the day restarts at (150-50)+(45-40)=105; an off status and the first reading after
    // it show no speed.
    for (const Step& step : steps) {
      meter.update(step.status, settings, step.now);
      QCOMPARE(meter.rxSpeed(), step.rxSpeed);
      QCOMPARE(meter.txSpeed(), step.txSpeed);
      QCOMPARE(settings.integer("dayBytes"), step.dayBytes);
      QCOMPARE(settings.integer("day"), step.day);
    }
    // One history entry per reading, holding that step's carried bytes.
    QCOMPARE(meter.history(), QList<double>({0, 220, 0, 105, 0, 0}));
    // Seventy more readings show the history is capped at kHistory entries.
    for (int i = 0; i < 70; ++i) meter.update(on(500, 500), settings, beforeMidnight + 4);
    QCOMPARE(meter.history().size(), app::TrafficMeter::kHistory);
  }

  void okAnswerIsStoredAndTheRememberedPortFollowsTheRules_data() {
    // Each row holds the stored conf (empty: none stored), the remembered port, the conf in the
    // answer and the port expected afterwards.
    QTest::addColumn<QString>("storedConf");
    QTest::addColumn<QString>("storedPort");
    QTest::addColumn<QString>("newConf");
    QTest::addColumn<QString>("keptPort");
    QTest::newRow("same conf keeps a listed port") << kConf << "40001" << kConf << "40001";
    QTest::newRow("changed conf clears it") << kConf << "40001" << kConf + "#"
                                            << "";
    QTest::newRow("port of the endpoint line is kept") << kConf << "51820" << kConf << "51820";
    QTest::newRow("port neither listed nor in the conf") << kConf << "40009" << kConf << "";
    // With no earlier conf nothing counts as changed, so the listed port survives.
    QTest::newRow("first conf") << ""
                                << "40001" << kConf << "40001";
  }
  void okAnswerIsStoredAndTheRememberedPortFollowsTheRules() {
    QFETCH(QString, storedConf);
    QFETCH(QString, storedPort);
    QFETCH(QString, newConf);
    QFETCH(QString, keptPort);
    AppFixture f;
    QVERIFY(f.start());
    if (!storedConf.isEmpty()) f.core->secrets().set("conf", storedConf);
    f.core->settings().setText("port", storedPort);
    // The answer mixes a string and a number in "ports" and leaves out "turn", checking both
    // conversions and the removal.
    answerApp(f, {{"state", "ok"},
                  {"conf", newConf},
                  {"until", 1709591400},
                  {"ports", QJsonArray{"40001", 40002}},
                  {"fb", QJsonObject{{"b", 1}}},
                  {"hint", "fb"},
                  {"direct", QJsonObject{{"nets", QJsonArray{"10.0.0.0/8"}}, {"v", 7}}},
                  {"name", "dev-1"}});
    auto screen = open(f);
    QVERIFY(screen);

    app::SettingsStore& s = f.core->settings();
    QCOMPARE(s.text("port"), keptPort);
    QCOMPARE(f.core->secrets().get("conf"), newConf);
    QCOMPARE(s.integer("until"), 1709591400);
    QCOMPARE(s.text("ports"), "40001,40002");
    QCOMPARE(f.core->secrets().get("fb"), R"({"b":1})");
    QCOMPARE(f.core->secrets().get("turn"), std::nullopt);
    QCOMPARE(s.text("hint"), "fb");
    QCOMPARE(s.text("directV"), "7");
    QCOMPARE(screen->deviceName(), "dev-1");

    const QJsonObject request = f.server.requestsTo("/vb/api/app").value(0).json();
    QCOMPARE(request.value("install").toString(), f.core->installationId());
    QVERIFY(request.value("model").toString().startsWith("Windows · "));
    QVERIFY(request.value("model").toString().size() <= 40);
    QCOMPARE(request.value("ver").toString(), "1.1.24");
    QCOMPARE(request.value("os").toString(), "windows");
    // Empty on the first request, since no direct version had been stored before it.
    QCOMPARE(request.value("dv").toString(), "");
    // No mode while the tunnel is off, and no name without a device choice.
    QVERIFY(!request.contains("mode"));
    QVERIFY(!request.contains("name"));

    const AccessCard card = screen->accessCard();
    QCOMPARE(card.kind, AccessCard::Kind::ok);
    QCOMPARE(card.heading, "ВАШ ДОСТУП");
    QCOMPARE(card.rows.at(0).value, "до 5 марта");
    QCOMPARE(card.rows.at(1).value, screen->deviceLabel());
    QCOMPARE(card.buttons.at(0).label, "Продлить");
  }

  void aChangedConfReconnectsAWorkingTunnel() {
    AppFixture f;
    QVERIFY(f.start());
    f.core->secrets().set("conf", kConf);
    answerApp(f, {{"state", "ok"}, {"conf", kConf}});
    auto screen = open(f);
    QVERIFY(screen);
    connectAndPoll(f, *screen);
    QVERIFY(screen->status().on);

    const QString newConf = "[Interface]\nPrivateKey = k2\n[Peer]\nEndpoint = vpn.test:51820\n";
    answerApp(f, {{"state", "ok"}, {"conf", newConf}});
    screen->refresh(true);
    // The new conf keeps its endpoint port because the remembered port was cleared, so the bridge
    // receives it unchanged.
    QVERIFY(QTest::qWaitFor([&] { return f.readScript("on_conf") == newConf.toUtf8(); }));
    // The refresh ran while on with no mode reported, so the request carried the default.
    QCOMPARE(f.server.requestsTo("/vb/api/app").last().json().value("mode").toString(), "zerv");
  }

  void otherStates_data() {
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<QJsonObject>("me");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("asksMe");
    QTest::addColumn<bool>("disconnects");
    // asksMe holds only for none and expired, which fetch the account; disconnects holds only for
    // expired and paused.
    QTest::newRow("none") << QJsonObject{{"state", "none"}} << QJsonObject{}
                          << int(AccessCard::Kind::trial) << "Попробуйте бесплатно" << true
                          << false;
    QTest::newRow("none, trial used")
        << QJsonObject{{"state", "none"}} << QJsonObject{{"trialUsed", true}}
        << int(AccessCard::Kind::noAccess) << "Нет доступа" << true << false;
    QTest::newRow("expired") << QJsonObject{{"state", "expired"}} << QJsonObject{}
                             << int(AccessCard::Kind::expired) << "Срок закончился" << true << true;
    QTest::newRow("paused") << QJsonObject{{"state", "paused"}} << QJsonObject{}
                            << int(AccessCard::Kind::paused) << "Доступ заморожен" << false << true;
    QTest::newRow("full without devices")
        << QJsonObject{{"state", "full"}} << QJsonObject{} << int(AccessCard::Kind::full)
        << "Все места заняты" << false << false;
    // An unknown state leaves the card empty with no title.
    QTest::newRow("unknown state") << QJsonObject{{"state", "later"}} << QJsonObject{}
                                   << int(AccessCard::Kind::none) << "" << false << false;
  }
  void otherStates() {
    QFETCH(QJsonObject, answer);
    QFETCH(QJsonObject, me);
    QFETCH(int, kind);
    QFETCH(QString, title);
    QFETCH(bool, asksMe);
    QFETCH(bool, disconnects);
    AppFixture f;
    QVERIFY(f.start());
    answerApp(f, answer);
    f.server.answer("GET", "/vb/api/me", me);
    auto screen = open(f);
    QVERIFY(screen);
    QCOMPARE(int(screen->accessCard().kind), kind);
    QCOMPARE(screen->accessCard().title, title);
    QCOMPARE(f.server.count("/vb/api/me"), asksMe ? 1 : 0);
    QCOMPARE(f.readScript("calls").contains("off"), disconnects);
    // No conf is stored in any row, so every state ends off with the no-access line, an inactive
    // button and the hint on press.
    QCOMPARE(screen->stateLine(), "Доступ ещё не выдан");
    QVERIFY(!screen->buttonActive());
    QSignalSpy messages(screen.get(), &MainScreen::message);
    QVERIFY(!screen->pressConnect());
    QCOMPARE(messages.value(0).value(0).toString(), "Сначала выберите устройство или тариф справа");
  }

  void fullAccountOffersItsDevices() {
    AppFixture f;
    QVERIFY(f.start());
    answerApp(f, {{"state", "full"},
                  {"devices", QJsonArray{QJsonObject{{"name", "n1"}, {"label", "Ноутбук"}},
                                         QJsonObject{{"name", "n2"}, {"label", "  "}}}}});
    auto screen = open(f);
    QVERIFY(screen);
    const AccessCard card = screen->accessCard();
    QCOMPARE(card.text,
             "Это устройство уже подключали файлом? Выберите его, место по тарифу не потратится.");
    // Two devices plus the cabinet button; the whitespace label gets the numbered placeholder.
    QCOMPARE(card.buttons.size(), 3u);
    QCOMPARE(card.buttons[0].label, "Ноутбук");
    QCOMPARE(card.buttons[1].label, "Устройство 2");
    QCOMPARE(card.buttons[2].label, "Открыть кабинет");

    answerApp(f, {{"state", "ok"}, {"conf", kConf}});
    // Choosing a device starts a loud refresh, so loading shows at once, and the request carries
    // the device's name.
    screen->activate(card.buttons[1]);
    QVERIFY(screen->loading());
    QVERIFY(QTest::qWaitFor([&] { return !screen->loading(); }));
    QCOMPARE(f.server.requestsTo("/vb/api/app").last().json().value("name").toString(), "n2");
    QCOMPARE(screen->accessCard().kind, AccessCard::Kind::ok);
  }

  void waitAsksAgainUntilTheStateChanges() {
    AppFixture f;
    QVERIFY(f.start());
    int asked = 0;
    // The server answers "wait" twice and then "ok"; each wait arms the recheck timer again.
    f.server.on("POST", "/vb/api/app", [&](auto&) {
      return Response::json(++asked < 3 ? QJsonObject{{"state", "wait"}}
                                        : QJsonObject{{"state", "ok"}, {"conf", kConf}});
    });
    auto screen = open(f);
    QVERIFY(screen);
    QCOMPARE(screen->accessCard().title, "Готовим доступ");
    QVERIFY(screen->accessCard().endlessProgress);
    QVERIFY(QTest::qWaitFor([&] { return screen->accessCard().kind == AccessCard::Kind::ok; }));
    // The extra wait shows no further recheck fires once the state is ok.
    QTest::qWait(150);
    QCOMPARE(asked, 3);
  }

  void unauthorizedSignsOut() {
    AppFixture f;
    f.secure.values.insert("token", "tok-9");
    QVERIFY(f.start());
    QVERIFY(f.core->signedIn());
    f.core->settings().setInteger("dayBytes", 77);
    f.core->settings().setText("port", "40001");
    // A 401 on the first refresh signs out: the logout carries the old token, the token and port
    // are removed, and the day total and installation id stay.
    answerApp(f, {{"error", "сессия истекла"}}, 401);
    QSignalSpy signedIn(f.core.get(), &app::AppCore::signedInChanged);
    MainScreen screen(*f.core, nullptr, kFast);
    QVERIFY(signedIn.wait(5000));
    QCOMPARE(signedIn.value(0).value(0).toBool(), false);
    QCOMPARE(f.server.requestsTo("/vb/logout").value(0).headers.value("x-session"), "tok-9");
    QCOMPARE(f.core->secrets().get("token"), std::nullopt);
    QCOMPARE(f.core->settings().text("port"), std::nullopt);
    QCOMPARE(f.core->settings().integer("dayBytes"), 77);  // survives
    QVERIFY(!f.core->installationId().isEmpty());
    // The secure store's removal finishes later, so the test waits for it.
    QVERIFY(QTest::qWaitFor([&] { return !f.secure.values.contains("token"); }));
  }

  void signingOutWhileConnectedLeavesTheTrayDisconnected() {
    AppFixture f;
    f.secure.values.insert("token", "tok-9");
    QVERIFY(f.start());
    answerApp(f, {{"state", "ok"}, {"conf", kConf}});
    auto screen = open(f);
    QVERIFY(screen);
    connectAndPoll(f, *screen);
    QCOMPARE(f.tray.toolTip, "orbisel: подключено");

    QSignalSpy signedIn(f.core.get(), &app::AppCore::signedInChanged);
    // Signing out while connected takes the tunnel down and returns the tray to its disconnected
    // label and menu entry.
    screen->signOut();
    QVERIFY(signedIn.wait(5000));
    QVERIFY(f.readScript("calls").endsWith("off\n"));
    QCOMPARE(f.tray.toolTip, "orbisel: отключено");
    QCOMPARE(f.tray.menu.at(1).label, "Подключить");
  }

  void failuresShowTheNoConnectionCard() {
    AppFixture f;
    QVERIFY(f.start());
    // A failure with no answer yet puts the server's own text on the no-connection card.
    answerApp(f, {{"error", "сервер занят"}}, 503);
    auto screen = open(f);
    QVERIFY(screen);
    QCOMPARE(screen->errorText(), "сервер занят");
    QCOMPARE(screen->accessCard().kind, AccessCard::Kind::noConnection);
    QCOMPARE(screen->accessCard().text, "сервер занят");

    // Storing a conf afterwards changes the card text and enables the button without a new
    // refresh, since both read the store on each call.
    f.core->secrets().set("conf", kConf);
    QCOMPARE(screen->accessCard().text,
             "Подключиться можно и так: по последнему доступу. Сведения обновятся, когда "
             "появится связь.");
    QVERIFY(screen->buttonActive());
    QCOMPARE(screen->stateLine(), "Нажмите, чтобы подключиться");

    // an earlier answer wins over a later failure
    answerApp(f, {{"state", "paused"}});
    // The no-connection card's only button is the retry.
    screen->activate(screen->accessCard().buttons.at(0));
    QVERIFY(QTest::qWaitFor([&] { return screen->accessCard().kind == AccessCard::Kind::paused; }));
    // The loud refresh fails, but the paused answer already held keeps its card.
    answerApp(f, {{"error", "x"}}, 500);
    screen->refresh();
    QVERIFY(QTest::qWaitFor([&] { return !screen->loading(); }));
    QCOMPARE(screen->accessCard().kind, AccessCard::Kind::paused);
  }

  void toggleConnectsWithTheStoredValuesAndTheStatusFollows() {
    AppFixture f;
    QVERIFY(f.start());
    answerApp(f, {{"state", "ok"},
                  {"conf", kConf},
                  {"ports", QJsonArray{"40001"}},
                  {"fb", QJsonObject{{"b", 1}}},
                  {"hint", "fb"}});
    auto screen = open(f);
    QVERIFY(screen);
    // Set after the first refresh, whose same-conf rule would otherwise have applied to it, so the
    // connect uses this port.
    f.core->settings().setText("port", "40001");
    QCOMPARE(screen->link(), Link::off);
    QCOMPARE(screen->pillText(), "Отключено");
    QCOMPARE(screen->buttonLabel(), "ПОДКЛЮЧИТЬСЯ");

    // Right after the press, busy makes the link report connecting.
    QVERIFY(screen->pressConnect());
    QVERIFY(screen->busy());
    QCOMPARE(screen->link(), Link::connecting);
    QCOMPARE(screen->stateLine(), "Подключаемся…");
    QVERIFY(QTest::qWaitFor([&] { return !screen->busy(); }));
    // The endpoint port is swapped for the remembered one, and the bridge receives fb and the hint
    // together.
    QCOMPARE(f.readScript("on_conf"), QString(kConf).replace("51820", "40001").toUtf8());
    QCOMPARE(f.readScript("on_ports"), "40001");
    QCOMPARE(f.readScript("on_fb"), R"({"b":1,"hint":"fb"})");

    // A fresh handshake over 40002 makes the link on and replaces the remembered 40001.
    f.writeScript("stats",
                  "endpoint=1.2.3.4:40002\nlast_handshake_time_sec={now}\nrx_bytes=10\n"
                  "tx_bytes=0\n");
    pollOnce(*screen);
    QCOMPARE(screen->link(), Link::on);
    QCOMPARE(screen->pillText(), "Подключено");
    QCOMPARE(screen->buttonLabel(), "ОТКЛЮЧИТЬ");
    QCOMPARE(screen->stateLine(), "Подключено · 00:00");
    QVERIFY(screen->trafficVisible());
    QCOMPARE(f.core->settings().text("port"), "40002");  // the port that carried a handshake
    QCOMPARE(f.tray.toolTip, "orbisel: подключено");

    // Moving the clock changes the duration without another poll.
    f.clock.advance(std::chrono::seconds(3600));
    QCOMPARE(screen->stateLine(), "Подключено · 1:00:00");

    // the tray's entry runs the same toggle
    f.tray.handler({app::Tray::EventKind::menuClick, "toggle"});
    QVERIFY(QTest::qWaitFor([&] { return f.readScript("calls").endsWith("off\n"); }));
    pollOnce(*screen);
    QCOMPARE(screen->link(), Link::off);
    QCOMPARE(f.tray.toolTip, "orbisel: отключено");
  }

  // No status ever carries a failure from before the bridge, so the screen shows it at once.
  void aConnectThatFailsBeforeTheBridgeSaysWhy() {
    AppFixture f;
    QVERIFY(f.start());
    answerApp(f, {{"state", "ok"}, {"conf", kConf}, {"hint", "fb"}});
    auto screen = open(f);
    QVERIFY(screen);
    // A damaged fb secret fails before the bridge is called, so the message comes from the connect
    // result and the bridge records no calls.
    f.core->secrets().set("fb", "{damaged");
    QSignalSpy messages(screen.get(), &MainScreen::message);
    QVERIFY(screen->pressConnect());
    QVERIFY(messages.wait());
    QCOMPARE(messages.value(0).value(0).toString(), "описание резервного канала повреждено");
    QVERIFY(f.readScript("calls").isEmpty());
    QVERIFY(QTest::qWaitFor([&] { return !screen->busy(); }));
  }

  void stateLinesWhileTheTunnelSearches() {
    AppFixture f;
    QVERIFY(f.start());
    answerApp(f, {{"state", "ok"}, {"conf", kConf}});
    auto screen = open(f);
    QVERIFY(screen);
    // A zero handshake time keeps the tunnel searching.
    f.writeScript("stats", "endpoint=1.2.3.4:1\nlast_handshake_time_sec=0\n");
    connectAndPoll(f, *screen);
    QCOMPARE(screen->stateLine(), "Подключаемся…");
    // 16 s passes the 15 s threshold for the longer line; 61 s in all turns the link stuck.
    f.clock.advance(std::chrono::seconds(16));
    QCOMPARE(screen->stateLine(), "Подбираем лучший путь, это до минуты");
    f.clock.advance(std::chrono::seconds(45));
    QCOMPARE(screen->link(), Link::stuck);
    QCOMPARE(screen->pillText(), "Нет ответа");
    QCOMPARE(screen->stateLine(), "Сервер не отвечает. Проверьте интернет");
    QVERIFY(screen->checkButtonVisible());
    QCOMPARE(screen->buttonLabel(), "ОТКЛЮЧИТЬ");
  }

  void trialAndCabinetLinks() {
    AppFixture f;
    QVERIFY(f.start());
    answerApp(f, {{"state", "none"}});
    // The trial fails with 409: its message is shown, and the quiet refresh still follows, making
    // two app requests in all.
    f.server.answer("POST", "/vb/api/trial", {{"error", "пробный день уже был"}}, 409);
    f.server.answer("GET", "/vb/api/me", {{"bot", "orbi_bot"}});
    auto screen = open(f);
    QVERIFY(screen);
    QSignalSpy messages(screen.get(), &MainScreen::message);
    screen->activate(screen->accessCard().buttons.at(0));
    QVERIFY(screen->busy());
    QVERIFY(messages.wait());
    QCOMPARE(messages.value(0).value(0).toString(), "пробный день уже был");
    QCOMPARE(f.server.requestsTo("/vb/api/trial").value(0).json().value("kind").toString(),
             "devices");
    QVERIFY(QTest::qWaitFor([&] { return f.server.count("/vb/api/app") == 2; }));

    // An https link opens as given; a file link and a failed request fall back to the cabinet page
    // built from the server base.
    f.server.answer("POST", "/vb/api/weblink", {{"url", "https://cabinet.test/x"}});
    screen->openCabinet("plans");
    QVERIFY(QTest::qWaitFor([&] { return f.urls.opened.size() == 1; }));
    QCOMPARE(f.urls.opened.last().toString(), "https://cabinet.test/x");
    f.server.answer("POST", "/vb/api/weblink", {{"url", "file:///C:/x.exe"}});
    screen->openCabinet("plans");
    QVERIFY(QTest::qWaitFor([&] { return f.urls.opened.size() == 2; }));
    QCOMPARE(f.urls.opened.last().toString(), f.server.base() + "/lk#plans");
    f.server.answer("POST", "/vb/api/weblink", {}, 500);
    screen->activate(app::Tile::Action::cabinet);
    QVERIFY(QTest::qWaitFor([&] { return f.urls.opened.size() == 3; }));
    QCOMPARE(f.urls.opened.last().toString(), f.server.base() + "/lk");

    // The bot from the account fetched for the "none" state replaces the default.
    screen->activate(app::Tile::Action::telegram);
    QCOMPARE(f.urls.opened.last().toString(), "https://t.me/orbi_bot");
  }

  void layoutRules() {
    // Wide starts above 760; the sizes cover the lower clamp, the 30 percent range and the upper
    // clamp.
    QVERIFY(!MainScreen::isWide(760));
    QVERIFY(MainScreen::isWide(761));
    QCOMPARE(MainScreen::buttonSize(300), 132);
    QCOMPARE(MainScreen::buttonSize(500), 150);
    QCOMPARE(MainScreen::buttonSize(1000), 200);
  }
};

// Runs without a GUI, as only models, timers and fakes are used.
QTEST_GUILESS_MAIN(MainScreenTest)
#include "main_screen_test.moc"
