// The real screens and root, driven as a user would (click, type, read what is shown), with the
// models talking to a local test server and the fake bridge library loaded by path.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include "app/ui/action_button.h"
#include "app/ui/app_root.h"
#include "app/ui/connect_button.h"
#include "app/ui/main_screen_view.h"
#include "app/ui/segmented_control.h"
#include "app/ui/sign_in_screen.h"
#include "app/ui/testing/root_fixture.h"
#include "app/ui/text_field.h"
#include "app/ui/tile.h"

namespace {

using app::testing::TestServer;
using Json = QJsonObject;

// The root started on fakes, with the bridge's calls and the account server's usual answer.
struct App : ui::testing::RootFixture {
  explicit App(const QString& token = {}) : RootFixture({.token = token}) {
    if (!startRoot()) qFatal("the app did not start");
  }

  QStringList bridgeCalls() const {
    return QString::fromUtf8(readScript(QStringLiteral("calls"))).split(u'\n', Qt::SkipEmptyParts);
  }
  void answerAccess() {
    server.answer("POST", "/vb/api/app",
                  Json{{"state", "ok"},
                       {"conf", app::testing::kSampleConf},
                       {"name", "dev-1"},
                       {"until", 1893456000},
                       {"ports", QJsonArray{51821}}});
  }
};

void clickCentre(QWidget* widget) {
  QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

}  // namespace

class ScreensTest : public QObject {
  Q_OBJECT

 private slots:
  // The host keeps its window hidden while the root is: the root shows with its first screen.
  void theRootShowsWithItsFirstScreen() {
    ui::testing::RootFixture app({});
    QWidget window;  // placed as the host places it
    (new QVBoxLayout(&window))->addWidget(app.root.get());
    const auto giveBack = qScopeGuard([&] { app.root->setParent(nullptr); });  // the fixture's
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(app.start());
    QVERIFY(!app.root->isVisible());  // start-up done, the first screen not made yet
    app.root->start();
    QVERIFY(app.root->isVisible());
    QVERIFY(app.root->signInScreen());
  }

  // Sign in with a relative's code, see the main screen, connect, and watch the state follow the
  // bridge.
  void signInByInviteThenConnect() {
    App app;
    app.server.answer("POST", "/vb/login/invite", Json{{"token", "tok-1"}});
    app.answerAccess();
    QTRY_VERIFY(app.root->signInScreen());
    ui::SignInScreen* signIn = app.root->signInScreen();

    ui::SegmentedControl* tabs = signIn->tabs();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, QPoint(tabs->width() - 20, tabs->height() / 2));
    QCOMPARE(tabs->current(), 2);
    // Typed the way people copy it from a message: lower case, a hyphen and a blank.
    QTest::keyClicks(signIn->inviteField()->editor(), QStringLiteral("k7m2-p9qx "));
    signIn->inviteButton()->setFocus();
    QTest::keyClick(signIn->inviteButton(), Qt::Key_Select);  // the Select key activates it

    QTRY_VERIFY(app.main());
    QCOMPARE(app.server.requestsTo("/vb/login/invite").size(), 1);
    QCOMPARE(app.server.requestsTo("/vb/login/invite").first().json().value("code").toString(),
             QStringLiteral("K7M2P9QX"));
    QTRY_COMPARE(app.main()->stateLine(), QStringLiteral("Нажмите, чтобы подключиться"));
    QCOMPARE(app.main()->pillText(), QStringLiteral("Отключено"));
    QCOMPARE(app.main()->connectButton()->label(), QStringLiteral("ПОДКЛЮЧИТЬСЯ"));

    clickCentre(app.main()->connectButton());
    QTRY_COMPARE(app.bridgeCalls(), QStringList{QStringLiteral("on")});
    QTRY_COMPARE(app.main()->pillText(), QStringLiteral("Подключено"));
    QVERIFY2(app.main()->stateLine().startsWith(QStringLiteral("Подключено · 00:0")),
             qPrintable(app.main()->stateLine()));
    QCOMPARE(app.main()->connectButton()->label(), QStringLiteral("ОТКЛЮЧИТЬ"));
    QVERIFY(app.main()->connectButton()->animating());

    // Handshakes stop being reported: the tunnel is up but not yet answering.
    app.writeScript(QStringLiteral("stats"), "endpoint=127.0.0.1:51820\nrx_bytes=0\ntx_bytes=0\n");
    QTRY_COMPARE(app.main()->pillText(), QStringLiteral("Подключаемся"));
    QCOMPARE(app.main()->stateLine(), QStringLiteral("Подключаемся…"));

    clickCentre(app.main()->connectButton());
    QTRY_COMPARE(app.bridgeCalls(), (QStringList{QStringLiteral("on"), QStringLiteral("off")}));
    QTRY_COMPARE(app.main()->pillText(), QStringLiteral("Отключено"));
    QCOMPARE(app.main()->stateLine(), QStringLiteral("Нажмите, чтобы подключиться"));
    QVERIFY(!app.main()->connectButton()->animating());
  }

  // Before the access arrives the button explains itself and hands the focus to the side panel.
  void inactiveButtonSaysWhyAndMovesFocus() {
    App app(QStringLiteral("tok-1"));
    app.server.on("POST", "/vb/api/app",
                  [](const TestServer::Request&) { return TestServer::Response::hang(); });
    QTRY_VERIFY(app.main());
    QCOMPARE(app.main()->stateLine(), QStringLiteral("Загружаем доступ…"));
    clickCentre(app.main()->connectButton());
    QCOMPARE(app.main()->messageText(), QStringLiteral("Загружаем доступ, секунду"));
    QVERIFY(app.bridgeCalls().isEmpty());
    auto* tile = qobject_cast<ui::Tile*>(app.root->focusWidget());
    QVERIFY(tile);
    QCOMPARE(tile->title(), QStringLiteral("Поддержка"));
    // Left returns to the button; right goes back to the panel.
    QTest::keyClick(tile, Qt::Key_Left);
    QCOMPARE(app.root->focusWidget(), app.main()->connectButton());
    QTest::keyClick(app.main()->connectButton(), Qt::Key_Right);
    QCOMPARE(app.root->focusWidget(), tile);
  }

  void layoutSplitsAbove760() {
    App app(QStringLiteral("tok-1"));
    app.answerAccess();
    QTRY_VERIFY(app.main());
    app.root->resize(760, 700);
    QVERIFY(!app.main()->isWide());
    app.root->resize(761, 700);
    QVERIFY(app.main()->isWide());
    // Both blocks stay on screen across the switch.
    QTRY_COMPARE(app.main()->stateLine(), QStringLiteral("Нажмите, чтобы подключиться"));
    QVERIFY(app.main()->connectButton()->isVisible());
    QTRY_VERIFY(app.main()->accessCard() && app.main()->accessCard()->isVisible());
  }

  // Closing hides, the tray brings the window back, connects while hidden and quits without
  // disconnecting.
  void trayAndWindow() {
    App app(QStringLiteral("tok-1"));
    app.answerAccess();
    QTRY_VERIFY(app.main());
    app::testing::FakeTray& tray = app.tray;
    app::testing::FakeWindow& window = app.window;
    const auto send = [&](app::Tray::EventKind kind, const QString& key = {}) {
      tray.handler({kind, key});
    };
    QStringList labels;
    for (const auto& item : tray.menu)
      labels << (item.key.isEmpty() ? QStringLiteral("—") : item.label);
    QCOMPARE(labels, (QStringList{"Открыть orbisel", "Подключить", "—", "Выход"}));
    QCOMPARE(tray.toolTip, QStringLiteral("orbisel"));

    QVERIFY(window.preventClose);
    window.handler(app::WindowManager::Event::close);
    QCOMPARE(window.calls, QStringList{QStringLiteral("hide")});
    window.minimized = true;
    send(app::Tray::EventKind::menuClick, QStringLiteral("open"));
    QCOMPARE(window.calls, (QStringList{"hide", "restore", "show", "focus"}));

    // Connecting from the tray works while the window is hidden.
    QTRY_COMPARE(app.main()->stateLine(), QStringLiteral("Нажмите, чтобы подключиться"));
    send(app::Tray::EventKind::menuClick, QStringLiteral("toggle"));
    QTRY_COMPARE(tray.toolTip, QStringLiteral("orbisel: подключено"));
    QCOMPARE(tray.menu.at(1).label, QStringLiteral("Отключить"));
    QCOMPARE(app.main()->pillText(), QStringLiteral("Подключено"));

    // Quitting leaves the tunnel up.
    send(app::Tray::EventKind::menuClick, QStringLiteral("quit"));
    QCOMPARE(window.calls.last(), QStringLiteral("destroy"));
    QCOMPARE(app.bridgeCalls(), QStringList{QStringLiteral("on")});
  }
};

QTEST_MAIN(ScreensTest)
#include "screens_test.moc"
