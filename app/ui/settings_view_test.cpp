// The settings screen on the real widgets, opened from the main screen, against the lab's account
// server: which sections an account gets, the device's options one request at a time, the sites,
// the server choice, support, the invitation and signing out.
#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QtTest>

#include "app/ui/action_button.h"
#include "app/ui/dialog.h"
#include "app/ui/segmented_control.h"
#include "app/ui/settings_view.h"
#include "app/ui/switch_row.h"
#include "app/ui/testing/lab_account.h"
#include "app/ui/testing/root_fixture.h"
#include "app/ui/text.h"
#include "app/ui/text_field.h"
#include "app/ui/tile.h"
#include "app/ui/title_bar.h"

namespace {

using base::Json;
using ui::SettingsView;

const QStringList kAllSections{"Это устройство", "Защита",  "Сервер", "Сайты напрямую",
                               "Поддержка",      "Близкие", "Аккаунт"};

// The app on its main screen, signed in to the lab as the owner of an access with two servers.
struct App {
  explicit App(Json change = Json::object()) {
    Json account = {{"account", lab.account()},
                    {"family", false},
                    {"name", "Анна"},
                    {"servers", Json::array({{{"n", 1}, {"ms", 40}}, {{"n", 2}}})}};
    account.update(change);
    configure(account);
    if (!root.startRoot()) qFatal("the app did not start");
    if (!QTest::qWaitFor(
            [this] { return root.main() && root.main()->stateLine() != "Загружаем доступ…"; }))
      qFatal("the main screen did not load");
  }

  void configure(Json change) {
    change["account"] = lab.account();
    if (!lab.model().configure(change)) qFatal("the lab refused a change");
  }
  void slow(const std::string& path) {
    lab.server().addScenario({.path = path, .kind = "slow", .delayMs = 400, .times = 1});
  }
  Json device() { return lab.model().dump()["accounts"][lab.account()]["devices"][0]; }

  // Opens the settings from the header button, or from the side tile, and waits for the load.
  SettingsView* open(bool byTile = false) {
    QAbstractButton* opener = nullptr;
    for (QAbstractButton* b : root.main()->findChildren<QAbstractButton*>()) {
      auto* tile = qobject_cast<ui::Tile*>(b);
      if (byTile ? tile && tile->title() == "Настройки" : b->toolTip() == "Настройки") opener = b;
    }
    if (!opener) return nullptr;
    opener->click();
    for (SettingsView* view : root.root->findChildren<SettingsView*>())
      if (view->isVisible() && QTest::qWaitFor([view] { return !view->loading(); })) return view;
    return nullptr;
  }

  ui::testing::LabAccount lab;
  ui::testing::RootFixture root{{.token = lab.token(), .accountBases = lab.bases()}};
};

// Types as a keyboard would, letters beyond ASCII included.
void type(QWidget* editor, const QString& text) {
  for (const QChar c : text) {
    if (c == u'\n')
      QTest::keyClick(editor, Qt::Key_Return);
    else
      QTest::sendKeyEvent(QTest::Click, editor, Qt::Key_unknown, QString(c), Qt::NoModifier);
  }
}

// Clicks as the pointer would, after scrolling the control into view (the click lands on
// whatever the window shows at that point).
void click(QWidget* widget, QPoint at = {}) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(up)) area->ensureWidgetVisible(widget);
  }
  QTest::qWait(20);
  QTest::mouseClick(widget, Qt::LeftButton, {}, at.isNull() ? widget->rect().center() : at);
}

// The middle of one segment of a row of `count`.
QPoint segment(ui::SegmentedControl* tabs, int index) {
  return {tabs->width() * (2 * index + 1) / (2 * tabs->count()), tabs->height() / 2};
}

}  // namespace

class SettingsViewTest : public QObject {
  Q_OBJECT

 private slots:
  void sectionsFollowTheAccount_data() {
    QTest::addColumn<Json>("before");  // the account before the app starts
    QTest::addColumn<Json>("after");   // changed once the main screen has its access
    QTest::addColumn<QStringList>("sections");
    QTest::addColumn<QString>("accountLine");
    const QStringList withoutDevice{"Сервер", "Поддержка", "Близкие", "Аккаунт"};
    QTest::newRow("owner by Telegram")
        << Json::object() << Json::object() << kAllSections << "Вход через Telegram: Анна";
    QTest::newRow("by e-mail, no servers offered")
        << Json{{"channel", "email"}, {"email", "anna@mail.test"}, {"servers", Json::array()}}
        << Json::object() << QStringList{"Это устройство", "Защита",  "Сайты напрямую",
                                         "Поддержка",      "Близкие", "Аккаунт"}
        << "Вход по почте: anna@mail.test";
    QTest::newRow("a relative's account") << Json{{"family", true}, {"name", ""}} << Json::object()
                                          << QStringList{"Это устройство", "Защита",    "Сервер",
                                                         "Сайты напрямую", "Поддержка", "Аккаунт"}
                                          << "Вход через Telegram";
    QTest::newRow("the device removed in the cabinet")
        << Json::object() << Json{{"dropDevices", true}} << withoutDevice
        << "Вход через Telegram: Анна";
    QTest::newRow("no access, so no device name") << Json{{"state", "none"}} << Json::object()
                                                  << withoutDevice << "Вход через Telegram: Анна";
  }
  void sectionsFollowTheAccount() {
    QFETCH(Json, before);
    QFETCH(Json, after);
    App app(before);
    app.configure(after);
    SettingsView* view = app.open();
    QVERIFY(view);
    QTEST(view->shownSections(), "sections");
    QTEST(view->accountLine()->text(), "accountLine");
  }

  // A first load that fails leaves the progress indicator; the back arrow closes the screen.
  void failedFirstLoadKeepsTheProgress() {
    App app;
    app.lab.server().addScenario({.path = "/vb/api/me",
                                  .kind = "status",
                                  .status = 503,
                                  .body = R"({"error":"Сервер на обслуживании"})",
                                  .times = 2});
    for (QAbstractButton* b : app.root.main()->findChildren<QAbstractButton*>())
      if (b->toolTip() == "Настройки") b->click();
    QPointer<SettingsView> view = app.root.root->findChild<SettingsView*>();
    QVERIFY(view);
    QTRY_COMPARE(view->messageText(), QStringLiteral("Сервер на обслуживании"));
    QVERIFY(view->loading());
    QVERIFY(view->shownSections().isEmpty());
    click(view->findChild<ui::TitleBar*>()->backButton());
    QTRY_VERIFY(!view);
  }

  // While the options are saved the segments and the switch ignore input, and only the first
  // choice reaches the server.
  void oneOptionsRequestAtATime() {
    App app;
    SettingsView* view = app.open();
    QVERIFY(view);
    ui::SegmentedControl* modes = view->modeTabs();
    QCOMPARE(modes->current(), 0);
    app.slow("/vb/api/opts");
    click(modes, segment(modes, 1));
    QVERIFY(view->model().busy());
    QVERIFY(view->saveLabelButton()->isBusy() && view->inviteButton()->isBusy());
    click(modes, segment(modes, 2));
    click(view->homeSwitch());
    QCOMPARE(modes->current(), 1);
    QVERIFY(!view->homeSwitch()->isChecked());
    QTRY_COMPARE(view->messageText(),
                 QStringLiteral("Сохранено. Подключение обновится само за пару секунд"));
    QVERIFY(!view->model().busy() && !view->saveLabelButton()->isBusy());
    QCOMPARE(app.device()["opts"], (Json{{"dns", "ads"}, {"lan", false}}));

    click(view->homeSwitch());
    QTRY_COMPARE(app.device()["opts"]["lan"], true);
    QTRY_VERIFY(!view->model().busy());
  }

  // A protection mode this app does not know highlights no segment.
  void unknownModeHighlightsNone() {
    App app;
    app.lab.server().addScenario(
        {.path = "/vb/api/me",
         .kind = "status",
         .status = 200,
         .body = R"({"subs":[{"confs":[{"name":"d1","label":"x","opts":{"dns":"strict"}}]}]})",
         .times = 1});
    SettingsView* view = app.open();
    QVERIFY(view);
    QCOMPARE(view->model().protectionMode(), QStringLiteral("strict"));
    QCOMPARE(view->modeTabs()->current(), -1);
  }

  // The name field takes 40 characters; the name is saved trimmed.
  void deviceName() {
    App app;
    SettingsView* view = app.open();
    QVERIFY(view);
    QWidget* editor = view->labelField()->editor();
    view->labelField()->setText({});
    type(editor, QString(41, u'я'));
    QCOMPARE(view->labelField()->text(), QString(40, u'я'));
    view->labelField()->setText({});
    type(editor, QStringLiteral("  Ноутбук мамы "));
    click(view->saveLabelButton());
    QTRY_COMPARE(view->messageText(), QStringLiteral("Название сохранено"));
    QCOMPARE(app.device()["label"], "Ноутбук мамы");
  }

  // The server's list of sites replaces what was typed, and is what the next opening shows.
  void sitesRoundTrip() {
    App app;
    SettingsView* view = app.open();
    QVERIFY(view);
    type(view->sitesField()->editor(),
         QStringLiteral("https://Bank.example/login\n\nnot a site\ngosuslugi.ru"));
    click(view->saveSitesButton());
    QTRY_COMPARE(view->messageText(), QStringLiteral("Сохранено. Заработает в течение пары минут"));
    const QString saved = QStringLiteral("bank.example\ngosuslugi.ru");
    QCOMPARE(view->sitesField()->text(), saved);
    view->closeScreen();
    view = app.open(true);
    QVERIFY(view);
    QCOMPARE(view->sitesField()->text(), saved);
  }

  // "Авто" first, then each server with its delay; a choice shows the server's words and loads
  // the screen again.
  void serverChoice() {
    App app;
    SettingsView* view = app.open();
    QVERIFY(view);
    ui::SegmentedControl* servers = view->serverTabs();
    QVERIFY(servers);
    QCOMPARE(servers->count(), 3);
    QCOMPARE(servers->label(0), QStringLiteral("Авто"));
    QCOMPARE(servers->label(1), QStringLiteral("Сервер 1\n40 мс"));
    QCOMPARE(servers->label(2), QStringLiteral("Сервер 2"));
    QCOMPARE(servers->current(), 0);
    click(servers, segment(servers, 2));
    QTRY_COMPARE(view->messageText(),
                 QStringLiteral("Выбран сервер 2. Подключение обновится само"));
    QTRY_VERIFY(!view->model().busy());
    QCOMPARE(app.lab.model().dump()["accounts"][app.lab.account()]["server"], 2);
    QCOMPARE(view->serverTabs()->current(), 2);
  }

  void supportTicket_data() {
    QTest::addColumn<Json>("account");
    QTest::addColumn<QString>("message");
    QTest::newRow("Telegram") << Json::object()
                              << "Обращение №1001 отправлено. Ответ придёт в Telegram";
    QTest::newRow("e-mail") << Json{{"channel", "email"}, {"email", "a@mail.test"}}
                            << "Обращение №1001 отправлено. Ответ придёт на почту";
  }
  void supportTicket() {
    QFETCH(Json, account);
    App app(account);
    SettingsView* view = app.open();
    QVERIFY(view);
    type(view->supportField()->editor(), QStringLiteral(" ок "));
    click(view->sendButton());
    QCOMPARE(view->messageText(), QStringLiteral("Опишите вопрос"));
    view->supportField()->setText({});
    type(view->supportField()->editor(), QStringLiteral("не грузит видео "));
    click(view->sendButton());
    QTRY_VERIFY(view->messageText() != QStringLiteral("Опишите вопрос"));
    QTEST(view->messageText(), "message");
    QCOMPARE(view->supportField()->text(), QString());
    const Json ticket = app.lab.model().dump()["tickets"].back();
    QCOMPARE(ticket["text"], "не грузит видео");
    QCOMPARE(ticket["app"], true);
    QVERIFY(ticket["diag"].get<std::string>().find("приложение 1.1.24") != std::string::npos);
  }

  // The invitation goes to the clipboard and its code into a dialog that "Готово" closes.
  void invitation() {
    App app;
    SettingsView* view = app.open();
    QVERIFY(view);
    QGuiApplication::clipboard()->clear();
    click(view->inviteButton());
    QTRY_VERIFY(view->codeDialog());
    QPointer<ui::Dialog> dialog = view->codeDialog();
    QVERIFY(dialog->isVisible());
    const Json invites = app.lab.model().dump()["invites"];
    QCOMPARE(invites.size(), 1u);
    const QString code = QString::fromStdString(invites[0].get<std::string>());
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("Приглашение в orbisel: установите приложение ") + app.lab.bases()[0] +
                 QStringLiteral("/app и на экране входа введите код ") + code);
    QStringList texts;
    for (ui::Text* text : dialog->findChildren<ui::Text*>()) texts << text->text();
    QVERIFY2(texts.contains(QStringLiteral("Код приглашения")) && texts.contains(code),
             qPrintable(texts.join(" | ")));
    ui::ActionButton* done = dialog->findChild<ui::ActionButton*>();
    QCOMPARE(done->label(), QStringLiteral("Готово"));
    click(done);
    QTRY_VERIFY(!dialog);
  }

  // "Выйти" closes the settings at once, then the app signs out to the sign-in screen.
  void signOut() {
    App app;
    QPointer<SettingsView> view = app.open(true);
    QVERIFY(view);
    click(view->signOutButton());
    QVERIFY(view->isHidden());
    QTRY_VERIFY(app.root.root->signInScreen());
    QVERIFY(!view);
    QVERIFY(!app.lab.model().accountOf(app.lab.token().toStdString()));
  }

  // A request still running when the screen closes shows nothing afterwards.
  void closedMidRequestShowsNothing() {
    App app;
    QPointer<SettingsView> view = app.open();
    QVERIFY(view);
    view->labelField()->setText(QStringLiteral("Новое"));
    app.slow("/vb/api/label");
    click(view->saveLabelButton());
    view->closeScreen();
    QTRY_VERIFY(!view);
    QTRY_COMPARE(app.device()["label"], "Новое");
    QTest::qWait(100);
    QCOMPARE(app.root.main()->messageText(), QString());
  }
};

QTEST_MAIN(SettingsViewTest)
#include "settings_view_test.moc"
