// The settings screen's reading of account answers of every shape the server may send, and the
// order of its steps, against a scripted server.
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QSignalSpy>
#include <QtTest>

#include "app/model/settings_screen.h"
#include "app/model/testing/test_server.h"

namespace {

using app::SettingsScreen;
using app::testing::TestServer;
using Json = QJsonObject;

// One entry of a subscription's "confs" list.
QJsonObject device(const QString& name, const QString& label, const Json& opts) {
  return Json{{"name", name}, {"label", label}, {"opts", opts}};
}

struct Screen {
  explicit Screen(const Json& account, const QString& deviceName = QStringLiteral("dev-1")) {
    // The account answer is set up before the screen exists because the constructor starts the
    // load at once.
    server.answer("GET", "/vb/api/me", account);
    // The refresh counter and the recorded events let tests check the order of refreshes,
    // messages, closing and signing out.
    screen = std::make_unique<SettingsScreen>(SettingsScreen::Opener{
        app::AccountClient(transport, QStringLiteral("tok")), deviceName, [this] { ++refreshes; },
        [this] { events << QStringLiteral("signOut"); },
        [this](const QString& text, QObject* context, app::ApiCallback done) {
          app::AccountClient(transport, QStringLiteral("tok"))
              .post(QStringLiteral("/vb/api/support"), Json{{"text", text}}, context,
                    std::move(done));
        }});
    QObject::connect(screen.get(), &SettingsScreen::message,
                     [this](const QString& text) { events << text; });
    QObject::connect(screen.get(), &SettingsScreen::closeRequested,
                     [this] { events << QStringLiteral("closed"); });
  }
  bool loaded() {
    return QTest::qWaitFor([&] { return screen->loaded(); }, 3000);
  }
  bool idle() {
    return QTest::qWaitFor([&] { return !screen->busy(); }, 3000);
  }

  TestServer server;
  app::AccountTransport transport{{{server.base()}, 2000, 2000}};
  // Held by pointer so a test can destroy the screen while a request is still running.
  std::unique_ptr<SettingsScreen> screen;
  int refreshes = 0;
  QStringList events;
};

}  // namespace

class SettingsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void readsTheAccountAnswer_data() {
    QTest::addColumn<Json>("account");
    QTest::addColumn<bool>("deviceShown");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("home");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sites");
    // Each entry is a choice's key, a space and its label.
    QTest::addColumn<QStringList>("servers");  // keys and labels
    QTest::addColumn<int>("current");
    QTest::addColumn<bool>("invitation");
    QTest::addColumn<QString>("accountLine");

    // One server with a numeric "n" and a delay, one with a text "n" and none, to cover both
    // shapes.
    const QJsonArray two{Json{{"n", 1}, {"ms", 40}}, Json{{"n", "2"}}};
    // Both subscriptions hold "dev-1"; the record of the second one must supply the device fields.
    QTest::newRow("a later subscription's record wins; server missing is automatic")
        << Json{{"subs",
                 QJsonArray{Json{{"confs", QJsonArray{device("dev-1", "Старое", Json{})}}},
                            Json{{"confs", QJsonArray{device(
                                               "dev-1", "Ноутбук",
                                               Json{{"dns", "kids"},
                                                    {"lan", true},
                                                    {"direct", QJsonArray{"a.ru", "b.ru"}}})}}}}},
                {"servers", two},
                {"channel", "telegram"},
                {"name", "Анна"}}
        << true << "kids" << true << "Ноутбук"
        << "a.ru\nb.ru" << QStringList{"0 Авто", "1 Сервер 1\n40 мс", "2 Сервер 2"} << 0 << true
        << "Вход через Telegram: Анна";
    // The text "2" must find the choice with key "2", at index 2.
    QTest::newRow("no opts; lan only when true; a text server number matches")
        << Json{{"subs", QJsonArray{Json{{"confs", QJsonArray{device("dev-1", "", Json{})}}}}},
                {"servers", two},
                {"server", "2"},
                {"channel", "email"},
                {"email", "a@b.test"}}
        << true << "std" << false << ""
        << "" << QStringList{"0 Авто", "1 Сервер 1\n40 мс", "2 Сервер 2"} << 2 << true
        << "Вход по почте: a@b.test";
    // No "subs" at all, so the device sections are hidden while the server list still shows.
    QTest::newRow("a chosen server the list no longer has highlights none")
        << Json{{"servers", two}, {"server", 9}} << false << "std" << false << ""
        << "" << QStringList{"0 Авто", "1 Сервер 1\n40 мс", "2 Сервер 2"} << -1 << true
        << "Вход через Telegram";
    // The only record has another name; the channel "invite" and a missing name give the bare
    // Telegram line.
    QTest::newRow("no record for this name; empty servers; family")
        << Json{{"subs", QJsonArray{Json{{"confs", QJsonArray{device("dev-2", "Чужое", Json{})}}}}},
                {"servers", QJsonArray{}},
                {"family", true},
                {"channel", "invite"}}
        << false << "std" << false << ""
        << "" << QStringList{} << -1 << false << "Вход через Telegram";
    // Wrong JSON types give the same results as missing members; the text "true" does not hide the
    // invitation.
    QTest::newRow("odd members read as missing")
        << Json{{"subs", "x"}, {"servers", Json{{"n", 1}}}, {"family", "true"}} << false << "std"
        << false << ""
        << "" << QStringList{} << -1 << true << "Вход через Telegram";
  }
  void readsTheAccountAnswer() {
    QFETCH(Json, account);
    Screen s(account);
    // The account answer arrives asynchronously, so right after construction nothing is loaded.
    QVERIFY(!s.screen->loaded());
    QVERIFY(s.loaded());
    QTEST(s.screen->deviceSectionsShown(), "deviceShown");
    QTEST(s.screen->protectionMode(), "mode");
    QTEST(s.screen->homeNetwork(), "home");
    QTEST(s.screen->labelText(), "label");
    QTEST(s.screen->sitesText(), "sites");
    QStringList servers;
    for (const app::ServerChoice& choice : s.screen->serverChoices())
      servers << choice.key + u' ' + choice.label;
    QTEST(servers, "servers");
    QTEST(s.screen->currentServer(), "current");
    QTEST(s.screen->invitationShown(), "invitation");
    QTEST(s.screen->accountLine(), "accountLine");
  }

  // Without a device name no record is looked for, even one with an empty name.
  void noDeviceNameFindsNoRecord() {
    // The record's name is empty and so is the device name, yet it must not match.
    Screen s(Json{{"subs", QJsonArray{Json{{"confs", QJsonArray{device("", "x", Json{})}}}}}},
             QString());
    QVERIFY(s.loaded());
    QVERIFY(!s.screen->deviceSectionsShown());
  }

  // The options are saved, then the access refreshed, then the message shown; a failure keeps
  // the choice on screen and clears busy.
  void optionsSaveThenRefreshThenMessage() {
    Screen s(Json{{"subs", QJsonArray{Json{{"confs", QJsonArray{device("dev-1", "", Json{})}}}}}});
    QVERIFY(s.loaded());
    s.server.on("POST", "/vb/api/opts", [&](const TestServer::Request&) {
      // The refresh count seen when the request arrives must still be 0, proving the refresh comes
      // after the save.
      s.events << QStringLiteral("refreshes %1").arg(s.refreshes);
      return TestServer::Response::json(Json{});
    });
    s.screen->chooseMode(QStringLiteral("ads"));
    // Busy is set before the request is sent, not when it answers.
    QVERIFY(s.screen->busy());
    QVERIFY(s.idle());
    QCOMPARE(s.server.requestsTo("/vb/api/opts").first().json(),
             (Json{{"name", "dev-1"}, {"dns", "ads"}, {"lan", false}, {"app", true}}));
    QCOMPARE(s.events,
             (QStringList{"refreshes 0", "Сохранено. Подключение обновится само за пару секунд"}));
    QCOMPARE(s.refreshes, 1);

    // From here on the server refuses the options with an error text, which must reach the message
    // bar.
    s.server.answer("POST", "/vb/api/opts", Json{{"error", "Неизвестный режим защиты"}}, 400);
    s.screen->setHomeNetwork(true);
    QVERIFY(s.idle());
    QCOMPARE(s.events.last(), QStringLiteral("Неизвестный режим защиты"));
    QVERIFY(s.screen->homeNetwork());
    // A failed save does not refresh the access.
    QCOMPARE(s.refreshes, 1);
  }

  void signOutClosesFirst() {
    Screen s(Json{});
    s.screen->signOut();
    QCOMPARE(s.events, (QStringList{"closed", "signOut"}));
  }

  // The clipboard gets the invitation even when the screen is gone by the time it arrives.
  void invitationReachesTheClipboardAfterTheScreenClosed() {
    // An empty account answer is enough: invite does not depend on the account.
    Screen s(Json{});
    QVERIFY(s.loaded());
    QGuiApplication::clipboard()->clear();
    s.server.answer("POST", "/vb/api/invite",
                    Json{{"link", "https://x.test/app"}, {"code", "K7M2"}});
    s.screen->invite();
    // The screen is destroyed before the invitation answer can arrive.
    s.screen.reset();
    QTRY_COMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("Приглашение в orbisel: установите приложение https://x.test/app "
                                "и на экране входа введите код K7M2"));
  }
};

// The clipboard needs a GUI application object, unlike a guiless test main.
QTEST_MAIN(SettingsScreenTest)
#include "settings_screen_test.moc"
