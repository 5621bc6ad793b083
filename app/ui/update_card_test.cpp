// The update card on the real main screen, against the lab's update server and the fake bridge:
// when it appears, how it follows the service's update, and the texts it ends with.
#include <QNetworkReply>
#include <QtTest>

#include "app/model/keys.h"
#include "app/model/update_manager.h"
#include "app/ui/action_button.h"
#include "app/ui/progress_bar.h"
#include "app/ui/testing/root_fixture.h"
#include "app/ui/update_card.h"
#include "lab/update_server/update_server.h"

namespace {

using namespace std::chrono_literals;

const QString kBucket37 = QStringLiteral("000000005eed002c");  // its rollout bucket is 37

// The lab's update server, made before the app and gone after it: while the app's connections
// stay open the server would wait for them to time out.
struct LabUpdates {
  LabUpdates() {
    auto started = lab::UpdateServer::start("127.0.0.1:0", "installer", "1.2.0", 10030);
    if (!started) qFatal("the lab's update server did not start");
    updateServer = std::move(*started);
  }
  std::unique_ptr<lab::UpdateServer> updateServer;
};

// The signed-in app of the installation in bucket 37, its updates served by the lab.
struct App : LabUpdates, ui::testing::RootFixture {
  explicit App(const lab::Json& release) : RootFixture({.token = QStringLiteral("tok-1")}) {
    updateServer->amend(release);
    app::UpdateOptions options;
    options.base = QStringLiteral("http://127.0.0.1:%1").arg(updateServer->port());
    options.poll = 5ms;
    options.installWait = 100ms;
    options.retryStep = 1ms;
    options.tempDir = temp.path();
    options.exitApp = [] {};
    app::UpdateManager::of(*core, options);
    settings().setText(app::key::kInstall, kBucket37);
    if (!startRoot()) qFatal("the app did not start");
  }
  app::SettingsStore& settings() { return core->settings(); }
  ui::UpdateCard* card() const { return main() ? main()->findChild<ui::UpdateCard*>() : nullptr; }
  // The card once the screen's first check has been answered.
  ui::UpdateCard* checkedCard() const {
    const auto* updates = &app::UpdateManager::of(*core);
    const bool answered =
        QTest::qWaitFor([&] { return card() && !updates->findChild<QNetworkReply*>(); }, 5000);
    return answered ? card() : nullptr;
  }
  void press(ui::UpdateCard* shown) {
    QTest::mouseClick(shown->button(), Qt::LeftButton, {}, shown->button()->rect().center());
  }

  QTemporaryDir temp;
};

}  // namespace

class UpdateCardTest : public QObject {
  Q_OBJECT

 private slots:
  void appearsForANewerBuildInsideTheRollout() {
    struct Row {
      lab::Json release;
      bool shown;
    } rows[] = {
        {{{"pct", 37}}, false},
        {{{"pct", 38}}, true},
        {{{"pct", 38}, {"build", 10029}}, false},
    };
    for (const Row& row : rows) {
      App app(row.release);
      ui::UpdateCard* card = app.checkedCard();
      QVERIFY(card);
      QCOMPARE(card->isVisible(), row.shown);
      if (!row.shown) continue;
      QCOMPARE(card->title(), "Версия 1.2.0");
      QCOMPARE(card->text(),
               "Новая версия готова к установке. Подключение после обновления восстановится само.");
      QVERIFY(!card->progressBar()->isVisible());
      QVERIFY(!card->button()->isBusy());
    }
  }

  void followsTheServicesProgressToTheInstaller() {
    App app(lab::Json{{"pct", 38}});
    QTRY_VERIFY(app.card() && app.card()->isVisible());
    ui::UpdateCard* card = app.card();
    app.writeScript("update", "0");
    app.writeScript("upd", "get 0");
    app.press(card);
    QTRY_COMPARE(card->text(), "Загружаем: 0%");
    QVERIFY(card->progressBar()->isVisible());
    QVERIFY(card->button()->isBusy());
    app.writeScript("upd", "get 0.42");
    QTRY_COMPARE(card->text(), "Загружаем: 42%");
    app.writeScript("upd", "run");
    QTRY_COMPARE(card->text(),
                 "Устанавливаем. Приложение закроется и откроется само, подключение восстановится");
    // the installer did not close the app in time
    QTRY_COMPARE(card->text(), "установка не завершилась, перезапустите приложение");
    QVERIFY(!card->progressBar()->isVisible());
    QVERIFY(!card->button()->isBusy());
  }

  void showsEachErrorText() {
    struct Row {
      QByteArray update, updateError, upd;
      QString shown;
    } rows[] = {
        {"0", "", "err: нет связи с сервером обновлений", "нет связи с сервером обновлений"},
        {"0", "", "err: файл обновления больше заявленного", "файл обновления больше заявленного"},
        {"0", "", "err: сервер обновлений ответил 404", "сервер обновлений ответил 404"},
        {"-1", "служба не запустилась", "", "служба не запустилась"},
        {"-1", "", "", "не получилось"},
    };
    for (const Row& row : rows) {
      App app(lab::Json{{"pct", 100}});
      QTRY_VERIFY(app.card() && app.card()->isVisible());
      app.writeScript("update", row.update);
      app.writeScript("update_error", row.updateError);
      app.writeScript("upd", row.upd);
      app.press(app.card());
      QTRY_COMPARE(app.card()->text(), row.shown);
      QVERIFY(!app.card()->button()->isBusy());
    }
  }
};

QTEST_MAIN(UpdateCardTest)
#include "update_card_test.moc"
