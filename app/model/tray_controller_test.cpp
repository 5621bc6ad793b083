/*
 * Tests the tray controller against fake tray and window objects, then checks the start-up path
 * through the app fixture. Each controller test calls setUp first, because the tests then drive
 * the controller through the handlers that setUp leaves on the fakes. The fakes record what the
 * controller did (icon, tooltip, menu, pop-ups, window calls), so the checks compare those records
 * rather than any real UI.
 */
#include "app/model/tray_controller.h"

#include <QtTest>

#include "app/model/log.h"
#include "app/model/testing/app_fixture.h"
#include "app/model/testing/fakes.h"

using app::Tray;
using app::TrayController;
using app::WindowManager;
using app::testing::FakeTray;
using app::testing::FakeWindow;

class TrayControllerTest : public QObject {
  Q_OBJECT

  static QStringList labels(const std::vector<Tray::MenuItem>& menu) {
    QStringList out;
    for (const auto& item : menu) out.append(item.key + "=" + item.label);
    return out;
  }

 private slots:
  void setUpAndConnectionChanges() {
    FakeTray tray;
    FakeWindow window;
    TrayController controller(&tray, &window, "/opt/veltrano/data/assets");
    controller.setUp();
    QVERIFY(window.preventClose);
    QCOMPARE(tray.icon, "/opt/veltrano/data/assets/tray.ico");
    QCOMPARE(tray.toolTip, "orbisel");
    QCOMPARE(labels(tray.menu),
             QStringList({"open=Открыть orbisel", "toggle=Подключить", "=", "quit=Выход"}));

    controller.setConnected(false);  // no change: the tooltip stays "orbisel"
    QCOMPARE(tray.toolTip, "orbisel");
    // menuSets counts menu replacements: one from setUp, none from a state that did not change.
    QCOMPARE(tray.menuSets, 1);
    controller.setConnected(true);
    QCOMPARE(tray.toolTip, "orbisel: подключено");
    QCOMPARE(labels(tray.menu).value(1), "toggle=Отключить");
    controller.setConnected(true);
    // A repeated true also leaves menuSets at 2, so the menu is rebuilt only when the state flips.
    QCOMPARE(tray.menuSets, 2);
    // After a real change back to false the tooltip names the state instead of returning to the
    // bare title shown before any change.
    controller.setConnected(false);
    QCOMPARE(tray.toolTip, "orbisel: отключено");
    QCOMPARE(labels(tray.menu).value(1), "toggle=Подключить");
  }

  void events() {
    FakeTray tray;
    FakeWindow window;
    TrayController controller(&tray, &window, "a");
    controller.setUp();
    int toggles = 0;

    tray.handler({Tray::EventKind::menuClick, "toggle"});  // no connect action yet
    // The action is looked up when a click arrives, so setting it after setUp still takes effect,
    // while the earlier click counted nothing.
    controller.setConnectAction([&] { ++toggles; });
    tray.handler({Tray::EventKind::menuClick, "toggle"});
    QCOMPARE(toggles, 1);

    // A left click on a minimized window restores it before showing and focusing it.
    window.minimized = true;
    tray.handler({Tray::EventKind::leftDown, {}});
    QCOMPARE(window.calls, QStringList({"restore", "show", "focus"}));
    window.calls.clear();
    // The open menu item leads here to show and focus, with no restore call.
    tray.handler({Tray::EventKind::menuClick, "open"});
    QCOMPARE(window.calls, QStringList({"show", "focus"}));
    window.calls.clear();

    // Right click pops the menu up; the events after it (other tray buttons, unknown or empty menu
    // keys, every window event but close) must cause no window calls and no toggle.
    tray.handler({Tray::EventKind::rightDown, {}});
    QCOMPARE(tray.popUps, 1);
    tray.handler({Tray::EventKind::otherUp, {}});
    tray.handler({Tray::EventKind::menuClick, "settings"});  // not in the menu
    tray.handler({Tray::EventKind::menuClick, {}});
    for (auto e : {WindowManager::Event::focus, WindowManager::Event::minimize,
                   WindowManager::Event::resize, WindowManager::Event::other}) {
      window.handler(e);
    }
    QCOMPARE(window.calls, QStringList());
    QCOMPARE(toggles, 1);

    // Close is turned into hide, so the app stays in the tray; only the quit item destroys the
    // window.
    window.handler(WindowManager::Event::close);
    QCOMPARE(window.calls, QStringList({"hide"}));
    tray.handler({Tray::EventKind::menuClick, "quit"});
    QCOMPARE(window.calls, QStringList({"hide", "destroy"}));
  }

  // Runs the whole start with no saved state: not signed in, an installation id of 16 characters,
  // and the tooltip as proof that the window step ran.
  void startUpOnACleanMachine() {
    app::testing::AppFixture f;
    QVERIFY(f.start());
    QVERIFY(!f.core->signedIn());
    QCOMPARE(f.core->installationId().size(), 16);
    QCOMPARE(f.tray.toolTip, "orbisel");  // the "окно" step ran
  }

  // A secure store that hangs holds its step past the 100 ms step bound; the start must still
  // finish within 2 s, leave exactly one log line starting with the start prefix, and run the
  // later window step.
  void aHangingStepIsLoggedAndTheStartGoesOn() {
    QStringList lines;
    app::logSink() = [&](const QString& line) { lines.append(line); };
    app::testing::AppFixture f;
    f.secure.mode = app::testing::FakeSecureStore::Mode::hangs;
    // the fixture's core has a 3 s storage time-out; a shorter step bound logs the step instead
    app::StartInfo info;
    info.plugins = {&f.secure, nullptr, &f.tray, &f.urls, &f.window};
    app::AppOptions options;
    options.settingsDir = f.settingsDir.path();
    options.bridgePath = FAKE_ZERV_PATH;
    options.clock = &f.clock;
    options.startupStepTimeoutMs = 100;
    app::AppCore core(info, options);
    bool started = false;
    core.start([&] { started = true; });
    QVERIFY(QTest::qWaitFor([&] { return started; }, 2000));
    // The sink is reset before the checks, so a failed check cannot leave the lambda pointing at
    // the destroyed lines list.
    app::logSink() = nullptr;
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].startsWith("veltrano: старт, настройки: "));
    QCOMPARE(f.tray.toolTip, "orbisel");
  }
};

QTEST_GUILESS_MAIN(TrayControllerTest)
#include "tray_controller_test.moc"
