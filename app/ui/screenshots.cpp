// Renders every screen in its main states, light and dark, wide and narrow, offscreen with fake
// data, into PNG files in the build folder (screenshots/), so the look can be reviewed.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QtTest>
#include <cstdio>
#include <functional>

#include "app/model/testing/fake_probe.h"
#include "app/model/update_manager.h"
#include "app/ui/action_button.h"
#include "app/ui/check_screen_view.h"
#include "app/ui/connect_button.h"
#include "app/ui/help_screen_view.h"
#include "app/ui/qr_code.h"
#include "app/ui/remote_help_frame.h"
#include "app/ui/segmented_control.h"
#include "app/ui/settings_view.h"
#include "app/ui/sign_in_screen.h"
#include "app/ui/testing/root_fixture.h"
#include "app/ui/text.h"
#include "app/ui/text_field.h"
#include "app/ui/theme.h"
#include "app/ui/update_card.h"

namespace {

using Json = QJsonObject;

// Window sizes for the two layouts: the wide one is well above the split width, the narrow one
// below it.
constexpr QSize kWide{1100, 720};
constexpr QSize kNarrow{420, 860};

// States a scene did not reach: their pictures would show something else, so the run fails.
int missedStates = 0;

// Waits for the state with QTest's default timeout. A miss is printed and counted, so main's exit
// code fails, but the caller still goes on.
void reach(const std::function<bool()>& state, const char* what) {
  if (QTest::qWaitFor(state)) return;
  std::fprintf(stderr, "screenshots: %s: state not reached\n", what);
  ++missedStates;
}

// Saves grabs of a root widget as PNG files in one folder and counts each save.
class Shots {
 public:
  explicit Shots(QString dir) : dir_(std::move(dir)) { QDir().mkpath(dir_); }

  // Both themes, both widths, as the window would show them.
  void take(QWidget* root, const QString& name) {
    // Four files per call, for example "main-off-light-wide" … "main-off-dark-narrow".
    for (bool dark : {false, true}) {
      ui::Theme::instance().setOverride(dark);
      for (const auto& [size, width] : {std::pair{kWide, "wide"}, std::pair{kNarrow, "narrow"}}) {
        root->resize(size);
        // Gives layout and repaint time to settle after the theme or size change.
        QTest::qWait(120);
        save(root, QStringLiteral("%1-%2-%3").arg(name, dark ? "dark" : "light", width));
      }
    }
    // Ends on the light theme, so the next scene starts from the same look.
    ui::Theme::instance().setOverride(false);
  }
  int count() const { return count_; }
  void save(QWidget* root, const QString& name) {
    const QString file = QStringLiteral("%1/%2.png").arg(dir_, name);
    // grab() renders the widget even though it is never shown on screen.
    if (!root->grab().save(file))
      std::fprintf(stderr, "screenshots: cannot write %s\n", qPrintable(file));
    ++count_;
  }

 private:
  QString dir_;
  int count_ = 0;
};

// One app on fake data: its own stores, a local account server, the fake bridge, a fake clock.
struct Scene : ui::testing::RootFixture {
  // Drives flow(): each tick writes new counters to the fake bridge's stats script.
  QTimer traffic;
  qint64 rx = 0;
  qint64 tx = 0;

  // A signed-in scene starts with a stored token. The short poll lets state changes show up within
  // the wait times below.
  explicit Scene(bool signedIn)
      : RootFixture({.token = signedIn ? QStringLiteral("tok") : QString(),
                     .pollMs = 100,
                     .assetsDir = QStringLiteral(ASSETS_DIR)}) {
    // Renders offscreen, with no real window appearing.
    root->setAttribute(Qt::WA_DontShowOnScreen);
  }
  void begin() {
    startRoot();
    // Either first screen counts, since signed-in and signed-out scenes share this.
    reach([this] { return root->signInScreen() || root->mainScreen(); }, "first screen");
  }
  // A tunnel carrying a few hundred kilobytes a second, with a handshake just now.
  void flow() {
    // Each 100 ms tick adds a varying amount: rx grows by 180000 + 90000 × k with k in 0..4, tx by
    // 24000 + 9000 × j with j in 0..3. On tick 1, k = 2 and j = 3, so rx grows by 360000 and tx by
    // 51000.
    QObject::connect(&traffic, &QTimer::timeout, [this] {
      static int tick = 0;
      ++tick;
      rx += 180000 + 90000 * ((tick * 7) % 5);
      tx += 24000 + 9000 * ((tick * 3) % 4);
      writeScript(QStringLiteral("stats"),
                  QStringLiteral("endpoint=127.0.0.1:51820\nlast_handshake_time_sec={now}\n"
                                 "rx_bytes=%1\ntx_bytes=%2\n")
                      .arg(rx)
                      .arg(tx)
                      .toUtf8());
    });
    traffic.start(100);
  }
};

// The account server's usual successful answer, with two ports; `trial` marks a trial access.
Json okAccess(bool trial = false) {
  return Json{{"state", "ok"},   {"conf", app::testing::kSampleConf},
              {"name", "dev-1"}, {"until", 1773014400},
              {"trial", trial},  {"ports", QJsonArray{51821, 51822}}};
}

// The sign-in screen's three tabs: the first tab with and without its QR code, the email tab
// filled in, and the invite tab with its hint.
void signedOut(Shots& shots) {
  Scene scene(false);
  scene.server.answer("POST", "/vb/login/start",
                      Json{{"nonce", "f3a9c2"},
                           {"link", "https://t.me/orbisel_bot?start=f3a9c2"},
                           {"short", "481516"}});
  scene.begin();
  ui::SignInScreen* screen = scene.root->signInScreen();
  // reach has already counted the miss; without a screen there is nothing more to grab.
  if (!screen) return;
  shots.take(scene.root.get(), QStringLiteral("signin-telegram"));
  screen->telegramButton()->click();
  // A non-empty matrix means the login start answer came back and was encoded.
  reach([screen] { return screen->qrCode()->modules() > 0; }, "QR code");
  shots.take(scene.root.get(), QStringLiteral("signin-telegram-qr"));
  screen->tabs()->setCurrent(1);
  // Sets the tab and emits `selected`, as a user's click would.
  emit screen->tabs()->selected(1);
  screen->emailField()->setText(QStringLiteral("anna@example.ru"));
  shots.take(scene.root.get(), QStringLiteral("signin-email"));
  screen->tabs()->setCurrent(2);
  emit screen->tabs()->selected(2);
  screen->inviteField()->setText(QStringLiteral("k7m2p9"));
  // Six characters is too short for a code, so the click shows the hint rather than sending.
  screen->inviteButton()->click();  // too short: the hint shows
  shots.take(scene.root.get(), QStringLiteral("signin-invite"));
}

// The main screen through off, connecting, no answer, connected with traffic, and off after a
// failed connect.
void linkStates(Shots& shots) {
  Scene scene(true);
  scene.server.answer("POST", "/vb/api/app", okAccess());
  scene.begin();
  reach(
      [&] {
        return scene.main() &&
               scene.main()->stateLine() == QStringLiteral("Нажмите, чтобы подключиться");
      },
      "main screen idle");
  shots.take(scene.root.get(), QStringLiteral("main-off"));

  // Stats with no handshake field keep the tunnel in the connecting state.
  scene.writeScript(QStringLiteral("stats"), "endpoint=127.0.0.1:51820\nrx_bytes=0\ntx_bytes=0\n");
  scene.main()->connectButton()->click();
  reach([&] { return scene.main()->pillText() == QStringLiteral("Подключаемся"); }, "connecting");
  QTest::qWait(400);
  shots.take(scene.root.get(), QStringLiteral("main-connecting"));

  // The fake clock jumps ahead 90 seconds without a handshake, which leads to the no-answer state.
  scene.clock.advance(std::chrono::seconds(90));
  reach([&] { return scene.main()->pillText() == QStringLiteral("Нет ответа"); }, "no answer");
  shots.take(scene.root.get(), QStringLiteral("main-stuck"));

  // Back to the bridge's own time, so the handshakes it reports are fresh.
  scene.clock.set(std::chrono::system_clock::now());
  scene.flow();
  reach([&] { return scene.main()->pillText() == QStringLiteral("Подключено"); }, "connected");
  // The chart needs some history before the shot.
  QTest::qWait(3000);  // a few seconds of speed history for the chart
  shots.take(scene.root.get(), QStringLiteral("main-on"));

  scene.traffic.stop();
  scene.main()->connectButton()->click();
  reach([&] { return scene.main()->pillText() == QStringLiteral("Отключено"); }, "disconnected");
  // With this script present, the next connect fails with this message.
  scene.writeScript(QStringLiteral("on_error"), "Служба не отвечает");
  scene.main()->connectButton()->click();
  QTest::qWait(800);
  shots.take(scene.root.get(), QStringLiteral("main-off-error"));
  // Removed so the error does not stay in the scene's script folder.
  QFile::remove(scene.script.filePath(QStringLiteral("on_error")));
}

// One main screen whose access answer decides the card. An empty `access` makes the server answer
// 503. `account` is what the profile request returns.
void accessCard(Shots& shots, const QString& name, const Json& access, const Json& account = {}) {
  Scene scene(true);
  if (access.isEmpty()) {
    scene.server.answer("POST", "/vb/api/app", Json{{"error", "Сервер недоступен"}}, 503);
  } else {
    scene.server.answer("POST", "/vb/api/app", access);
  }
  scene.server.answer("GET", "/vb/api/me", account);
  scene.begin();
  reach(
      [&] {
        // The loading line goes away once the access answer has been handled, whatever it was.
        return scene.main() && !scene.main()->stateLine().startsWith(QStringLiteral("Загружаем"));
      },
      "access card");
  // Lets the card finish laying out before the shot.
  QTest::qWait(300);
  shots.take(scene.root.get(), QStringLiteral("card-") + name);
}

void accessCards(Shots& shots) {
  accessCard(shots, QStringLiteral("ok-trial"), okAccess(true));
  accessCard(shots, QStringLiteral("wait"), Json{{"state", "wait"}});
  accessCard(shots, QStringLiteral("full"),
             Json{{"state", "full"},
                  {"devices", QJsonArray{Json{{"name", "d1"}, {"label", "Ноутбук Анны"}},
                                         Json{{"name", "d2"}, {"label", " "}}}}});
  accessCard(shots, QStringLiteral("full-empty"), Json{{"state", "full"}});
  accessCard(shots, QStringLiteral("trial-offer"), Json{{"state", "none"}},
             Json{{"trialUsed", false}});
  accessCard(shots, QStringLiteral("no-access"), Json{{"state", "none"}},
             Json{{"trialUsed", true}});
  accessCard(shots, QStringLiteral("paused"), Json{{"state", "paused"}});
  accessCard(shots, QStringLiteral("expired"), Json{{"state", "expired"}});
  accessCard(shots, QStringLiteral("no-connection"), Json{});
}

// The update card: offered, downloading through the service, and after a failed attempt.
void updateCards(Shots& shots) {
  // One row per card state; each gets its own fresh scene.
  struct State {
    const char* name;
    QByteArray serviceState;  // empty: the button is not pressed
    QString text;
  } states[] = {
      {"offered",
       {},
       QStringLiteral(
           "Новая версия готова к установке. Подключение после обновления восстановится само.")},
      {"downloading", "get 0.42", QStringLiteral("Загружаем: 42%")},
      {"failed", "err: сервер обновлений ответил 503",
       QStringLiteral("сервер обновлений ответил 503")},
  };
  for (const State& state : states) {
    Scene scene(true);
    scene.server.answer("POST", "/vb/api/app", okAccess());
    scene.server.answer(
        "GET", "/app/latest.json",
        Json{{"windows", Json{{"version", "1.2.0"}, {"build", 10030}, {"size", 48000000}}}});
    app::UpdateOptions options;
    options.base = scene.server.base();
    options.exitApp = [] {};
    // Points the update manager at the test server; the empty exitApp keeps a finished update from
    // quitting the run.
    app::UpdateManager::of(*scene.core, options);
    scene.begin();
    const auto card = [&] {
      return scene.main() ? scene.main()->findChild<ui::UpdateCard*>() : nullptr;
    };
    reach([&] { return card() && card()->isVisible(); }, "update card");
    if (!state.serviceState.isEmpty()) {
      // These scripts set what the fake bridge reports about the update; the click then starts it.
      scene.writeScript(QStringLiteral("update"), "0");
      scene.writeScript(QStringLiteral("upd"), state.serviceState);
      card()->button()->click();
    }
    // The card's text tells that this state was reached.
    reach([&] { return card() && card()->text() == state.text; }, state.name);
    QTest::qWait(300);
    shots.take(scene.root.get(), QStringLiteral("update-") + state.name);
  }
}

// The settings screen: loading, its top and its end, and the invitation's code.
void settingsScreens(Shots& shots) {
  // The settings screen while loading, loaded, scrolled to its end and with the invitation's code.
  Scene scene(true);
  scene.server.answer("POST", "/vb/api/app", okAccess());
  const Json record{
      {"name", "dev-1"},
      {"label", "Ноутбук Анны"},
      {"opts",
       Json{{"dns", "ads"}, {"lan", true}, {"direct", QJsonArray{"sberbank.ru", "gosuslugi.ru"}}}}};
  const Json account{
      {"channel", "email"},
      {"email", "anna@example.ru"},
      {"server", 1},
      {"servers", QJsonArray{Json{{"n", 1}, {"ms", 38}}, Json{{"n", 2}, {"ms", 95}}}},
      {"subs", QJsonArray{Json{{"confs", QJsonArray{record}}}}}};
  // The first settings screen never gets its profile, so it stays in the loading state.
  scene.server.on("GET", "/vb/api/me", [](const app::testing::TestServer::Request&) {
    return app::testing::TestServer::Response::hang();
  });
  scene.server.answer("POST", "/vb/api/invite",
                      Json{{"link", "https://orbisel.example/app"}, {"code", "K7M2P9QX"}});
  scene.begin();
  reach([&] { return scene.main() != nullptr; }, "main screen for the settings");
  if (!scene.main()) return;
  emit scene.main()->settingsRequested();
  ui::SettingsView* view = scene.root->findChild<ui::SettingsView*>();
  if (!view) return;
  shots.take(scene.root.get(), QStringLiteral("settings-loading"));
  // Closing only hides the screen and deletes it later, so the old view can still be found below.
  view->closeScreen();

  // A new answer for the second settings screen.
  scene.server.answer("GET", "/vb/api/me", account);
  emit scene.main()->settingsRequested();
  reach(
      [&] {
        view = nullptr;
        // A visible, loaded view is the new screen, not the hidden one waiting to be deleted.
        for (auto* shown : scene.root->findChildren<ui::SettingsView*>())
          if (shown->isVisible() && !shown->loading()) view = shown;
        return view != nullptr;
      },
      "settings loaded");
  if (!view) return;
  shots.take(scene.root.get(), QStringLiteral("settings"));
  QScrollBar* bar = view->findChild<QScrollArea*>()->verticalScrollBar();
  // The end of the page is grabbed only at the narrow width, where it scrolls; that makes two
  // files.
  for (bool dark : {false, true}) {
    ui::Theme::instance().setOverride(dark);
    scene.root->resize(kNarrow);
    QTest::qWait(120);
    bar->setValue(bar->maximum());
    QTest::qWait(60);
    shots.save(scene.root.get(),
               QStringLiteral("settings-end-%1-narrow").arg(dark ? "dark" : "light"));
  }
  // Back to the top, so the dialog's shot shows the page's start behind it.
  bar->setValue(0);
  view->inviteButton()->click();
  reach([&] { return view->codeDialog() != nullptr; }, "invitation code");
  shots.take(scene.root.get(), QStringLiteral("settings-invite"));
}

}  // namespace

// The help screen before and after sending; the connection check running, all well and with
// trouble; support's request to see the screen, its two dialogs and the message after them.
void helpScreens(Shots& shots) {
  // The help screen, found through the main screen's button with the help tooltip, then sent.
  Scene scene(true);
  scene.server.answer("POST", "/vb/api/app", okAccess());
  scene.server.answer("POST", "/vb/api/support", Json{{"ticket", 1001}});
  scene.begin();
  reach([&] { return scene.main() && scene.main()->accessCard(); }, "main screen with access");
  QAbstractButton* help = nullptr;
  for (auto* button : scene.main()->findChildren<QAbstractButton*>())
    if (button->toolTip() == QStringLiteral("Помощь")) help = button;
  // reach(false) times out, so the miss is counted and the function returns.
  if (!help) return reach([] { return false; }, "the help button");
  help->click();
  auto* screen = scene.root->findChild<ui::HelpScreenView*>();
  if (!screen) return reach([] { return false; }, "help screen");
  shots.take(scene.root.get(), QStringLiteral("help"));
  screen->field()->setText(QStringLiteral("Не открываются каналы в Telegram"));
  screen->sendButton()->click();
  reach([screen] { return screen->sentText()->isVisible(); }, "help sent");
  shots.take(scene.root.get(), QStringLiteral("help-sent"));
}

// A check screen over a signed-in scene, with a fake tunnel that is on and a fake internet probe.
// An empty `check` leaves the server request hanging, so the check stays running. Only the "ok"
// case goes on to send a report.
void checkScreen(Shots& shots, const QString& name, const Json& check, app::InternetAnswer internet,
                 bool waitVerdict = true) {
  Scene scene(true);
  scene.server.answer("POST", "/vb/api/app", okAccess());
  if (check.isEmpty())
    scene.server.on("GET", "/vb/api/check", [](const app::testing::TestServer::Request&) {
      return app::testing::TestServer::Response::hang();
    });
  else
    scene.server.answer("GET", "/vb/api/check", check);
  scene.server.answer("POST", "/vb/api/support", Json{{"ticket", 1002}});
  scene.begin();
  reach([&] { return scene.main() && scene.main()->accessCard(); }, "main screen with access");
  // A tunnel that reports being connected, handed to the support object.
  app::TunnelStatus connected;
  connected.on = true;
  connected.mode = QStringLiteral("zerv");
  connected.hs = 12;
  auto* screen = new ui::CheckScreenView(
      app::Support(
          *scene.core, scene.core->client(), [connected] { return connected; },
          QStringLiteral("dev-1")),
      scene.root.get(), std::make_unique<app::testing::FakeProbe>(internet));
  screen->open();
  if (waitVerdict) {
    reach([screen] { return !screen->verdictText().isEmpty(); }, "check verdict");
  } else {
    // Without a verdict, the first step's detail marks the screen as under way.
    reach([screen] { return !screen->detailOf(0).isEmpty(); }, "check's first step");
  }
  shots.take(scene.root.get(), QStringLiteral("check-") + name);
  // Only the "ok" case continues to the report shot.
  if (name != QLatin1String("ok")) return;
  screen->reportButton()->click();
  reach([screen] { return screen->model().reportSent(); }, "check report sent");
  shots.take(scene.root.get(), QStringLiteral("check-report-sent"));
}

// Three shots: still running, all well, and trouble. The trouble case differs in both the check
// answer and the probe's answer.
void checkScreens(Shots& shots) {
  const Json ok{{"active", QJsonArray{"a1"}}, {"via", "vpn"}};
  checkScreen(shots, QStringLiteral("running"), Json(), {204, 140}, false);
  checkScreen(shots, QStringLiteral("ok"), ok, {204, 140});
  checkScreen(shots, QStringLiteral("trouble"), Json{{"active", QJsonArray()}, {"via", "direct"}},
              {204, 4300});
}

// Support's request to see the screen. The first dialog, its follow-up, then the message after the
// follow-up's first button.
void consentDialogs(Shots& shots) {
  Scene scene(true);
  // Set before begin, so the main screen is built inside the remote-help frame.
  scene.root->setMainWrapper(ui::remoteHelpWrapper(*scene.core));
  scene.server.answer("POST", "/vb/api/app", okAccess());
  scene.server.answer("GET", "/vb/api/help/ask", Json{{"ask", true}});
  scene.server.answer("POST", "/vb/api/help/start", Json{{"token", "s-1"}});
  scene.begin();
  reach([&] { return scene.main() && scene.main()->accessCard(); }, "main screen with access");
  auto* frame = scene.root->findChild<ui::RemoteHelpFrame*>();
  if (!frame) return reach([] { return false; }, "remote-help frame");
  // The foreground signal makes the frame's model ask the server, which answers that support is
  // asking.
  emit scene.core->foreground();
  reach([frame] { return frame->dialog() != nullptr; }, "consent asked");
  shots.take(scene.root.get(), QStringLiteral("consent-ask"));
  ui::Dialog* first = frame->dialog();
  // The first dialog's last button leads to a second, different dialog.
  first->findChildren<ui::ActionButton*>().last()->click();
  reach([frame, first] { return frame->dialog() && frame->dialog() != first; }, "control asked");
  shots.take(scene.root.get(), QStringLiteral("consent-control"));
  frame->dialog()->findChildren<ui::ActionButton*>().first()->click();
  reach([frame] { return !frame->messageText().isEmpty(); }, "consent message");
  shots.take(scene.root.get(), QStringLiteral("consent-not-started"));
}

// Runs every scene in turn into one folder. It fails only if a state was missed.
int main(int argc, char** argv) {
  // Offscreen by default, so the run needs no display; a platform set by the caller is kept.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ui::loadFonts(QStringLiteral(ASSETS_DIR));
  QApplication::setFont(ui::fontFor(ui::TextStyle::body));
  // An optional first argument replaces the built-in output folder.
  const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(SHOTS_DIR);
  Shots shots(dir);
  signedOut(shots);
  linkStates(shots);
  accessCards(shots);
  helpScreens(shots);
  checkScreens(shots);
  consentDialogs(shots);
  settingsScreens(shots);
  updateCards(shots);
  std::printf("screenshots: %d files in %s\n", shots.count(), qPrintable(dir));
  return missedStates == 0 ? 0 : 1;
}
