// The help and connection check screens on the real widgets, against the lab's account server:
// opened from the main screen, a message to support, the check's steps and its report.
#include <QtTest>

#include "app/model/testing/fake_probe.h"
#include "app/ui/action_button.h"
#include "app/ui/check_screen_view.h"
#include "app/ui/dialog.h"
#include "app/ui/help_screen_view.h"
#include "app/ui/remote_help_frame.h"
#include "app/ui/support_screens.h"
#include "app/ui/testing/lab_account.h"
#include "app/ui/testing/root_fixture.h"
#include "app/ui/text.h"
#include "app/ui/text_field.h"
#include "app/ui/theme.h"
#include "app/ui/title_bar.h"

namespace {

// The app signed in to the lab's account server, on its main screen with access.
struct App {
  ui::testing::LabAccount lab;
  ui::testing::RootFixture root{{.token = lab.token(), .accountBases = lab.bases()}};

  // `wrapped`: inside the remote-help frame, as the module sets it up.
  explicit App(bool wrapped = false) {
    if (wrapped) root.root->setMainWrapper(ui::remoteHelpWrapper(*root.core));
    if (!root.startRoot()) qFatal("the app did not start");
    if (!QTest::qWaitFor([this] {
          return root.main() && root.main()->stateLine() == "Нажмите, чтобы подключиться";
        }))
      qFatal("no access on the main screen");
  }
  base::Json lastTicket() { return lab.model().dump()["tickets"].back(); }
  app::Support support() {
    return app::Support(
        *root.core, root.core->client(), [] { return app::TunnelStatus(); }, QStringLiteral("d1"));
  }
};

template <class Screen>
Screen* shown(QWidget* over) {
  for (Screen* screen : over->findChildren<Screen*>())
    if (screen->isVisible()) return screen;
  return nullptr;
}

QString titleOf(ui::Dialog* dialog) {
  return dialog->findChildren<ui::Text*>().value(0)->text();
}

QAbstractButton* button(QWidget* in, const QString& label) {
  for (QAbstractButton* b : in->findChildren<QAbstractButton*>())
    if (b->isVisible() && (b->toolTip() == label || b->accessibleName() == label ||
                           (qobject_cast<ui::ActionButton*>(b) &&
                            static_cast<ui::ActionButton*>(b)->label() == label)))
      return b;
  return nullptr;
}

void click(QAbstractButton* b) {
  QVERIFY(b);
  QTest::mouseClick(b, Qt::LeftButton, {}, b->rect().center());
}

}  // namespace

class SupportScreensTest : public QObject {
  Q_OBJECT

 private slots:
  // The check screens the app opens by itself ask only this machine.
  void initTestCase() {
    qputenv("VELTRANO_CHECK_HOST", "localhost");
    qputenv("VELTRANO_CHECK_URL", "http://127.0.0.1:9/generate_204");
  }

  // "Помощь" opens the help screen; a blank text stays home, a real one reaches support with
  // the report and the screen says so; "Проверить связь" opens the check over it; back arrows
  // close them in turn.
  void helpScreenFromTheHeader() {
    App app;
    QWidget* root = app.root.root.get();
    click(button(app.root.main(), QStringLiteral("Помощь")));
    ui::HelpScreenView* help = shown<ui::HelpScreenView>(root);
    QVERIFY(help);
    QVERIFY(!help->sentText()->isVisible());

    click(help->sendButton());
    QCOMPARE(help->messageText(), QStringLiteral("Напишите пару слов о проблеме"));
    help->field()->setText(QStringLiteral("  не открываются каналы "));
    click(help->sendButton());
    QTRY_VERIFY(help->sentText()->isVisible());
    QVERIFY(!help->field()->isVisible());
    QVERIFY(!help->sendButton()->isVisible());
    QCOMPARE(help->sentText()->text(),
             QStringLiteral("Отправлено. Ответ придёт в Telegram или на почту, обычно в течение "
                            "часа."));
    const base::Json ticket = app.lastTicket();
    QCOMPARE(ticket["text"], "не открываются каналы");
    QCOMPARE(ticket["app"], true);
    const std::string diag = ticket["diag"];
    QVERIFY2(diag.starts_with("приложение 1.1.24 (10029), windows, d") &&
                 diag.find("\nне подключено\nзапасных портов: 2, запасной канал не выдан") !=
                     std::string::npos,
             diag.c_str());

    click(button(help, QStringLiteral("Проверить связь")));
    ui::CheckScreenView* check = shown<ui::CheckScreenView>(help);
    QVERIFY(check);
    click(check->findChild<ui::TitleBar*>()->backButton());
    QTRY_VERIFY(!shown<ui::CheckScreenView>(help));
    QVERIFY(help->isVisible());
    click(help->findChild<ui::TitleBar*>()->backButton());
    QTRY_VERIFY(!shown<ui::HelpScreenView>(root));
  }

  // The steps' marks and details, the verdict, and the report that turns the button into
  // "Отчёт отправлен"; a failing send shows the server's message; a new run allows another.
  void checkScreenStepsAndReport() {
    App app;
    auto* check = new ui::CheckScreenView(
        app.support(), app.root.root.get(),
        std::make_unique<app::testing::FakeProbe>(app::InternetAnswer{204, 100}));
    check->open();
    QVERIFY(!check->againButton()->isEnabled() || check->againButton()->isBusy());
    QTRY_VERIFY(!check->verdictText().isEmpty());
    QCOMPARE(check->verdictText(), QStringLiteral("В целом в порядке, но есть замечания ниже."));
    QCOMPARE(check->iconOf(0), ui::iconText(ui::icon::checkCircle));
    QCOMPARE(check->detailOf(1), QStringLiteral("Отвечает"));
    QCOMPARE(check->iconOf(2), ui::iconText(ui::icon::checkCircle));
    QCOMPARE(check->iconOf(3), ui::iconText(ui::icon::error));
    QCOMPARE(check->detailOf(4), QStringLiteral("Не включена"));
    QVERIFY(check->againButton()->isEnabled());

    lab::Scenario failure;
    failure.path = "/vb/api/support";
    failure.kind = "status";
    failure.status = 503;
    failure.body = R"({"error":"Поддержка недоступна"})";
    failure.times = 1;
    app.lab.server().addScenario(failure);
    click(check->reportButton());
    QTRY_COMPARE(check->messageText(), QStringLiteral("Поддержка недоступна"));
    QTRY_VERIFY(check->reportButton()->isEnabled());
    click(check->reportButton());
    QTRY_COMPARE(check->reportButton()->label(), QStringLiteral("Отчёт отправлен"));
    QVERIFY(!check->reportButton()->isEnabled());
    QCOMPARE(app.lastTicket()["text"],
             "Самодиагностика: В целом в порядке, но есть замечания ниже.");

    click(check->againButton());
    QCOMPARE(check->reportButton()->label(), QStringLiteral("Отправить отчёт в поддержку"));
    QCOMPARE(check->iconOf(0), ui::iconText(ui::icon::moreHoriz));
    QVERIFY(check->verdictText().isEmpty());
    QTRY_VERIFY(check->reportButton()->isEnabled());
  }

  // Support asks to see the screen: the first dialog ignores Escape; after "Разрешить" the
  // second one, which Escape answers like "Только показать"; the server's share starts and stops
  // and the message bar says why.
  void remoteHelpConsent() {
    App app(true);
    auto* frame = app.root.root->findChild<ui::RemoteHelpFrame*>();
    QVERIFY(frame);
    QVERIFY(app.lab.model().configure({{"account", app.lab.account()}, {"helpAsk", true}}));
    emit app.root.core->foreground();
    QTRY_VERIFY(frame->dialog() && frame->dialog()->isVisible());
    ui::Dialog* first = frame->dialog();
    QCOMPARE(titleOf(first), QStringLiteral("Поддержка просит показать экран"));
    QTest::keyClick(first, Qt::Key_Escape);
    QTest::qWait(50);
    QCOMPARE(frame->dialog(), first);
    emit app.root.core->foreground();  // no second flow while this one is open
    click(button(first, QStringLiteral("Разрешить")));

    QTRY_VERIFY(frame->dialog() && frame->dialog() != first);
    ui::Dialog* second = frame->dialog();
    QCOMPARE(titleOf(second), QStringLiteral("Разрешите управление"));
    QVERIFY(button(second, QStringLiteral("Открыть")));
    QVERIFY(button(second, QStringLiteral("Только показать")));
    QTest::keyClick(second, Qt::Key_Escape);
    QTRY_COMPARE(frame->messageText(),
                 QStringLiteral("Показ не начат: нужно разрешить запись экрана"));
    QVERIFY(!frame->model().busy());
    QCOMPARE(app.lab.model().dump()["accounts"][app.lab.account()]["helpAsk"], false);
  }
};

QTEST_MAIN(SupportScreensTest)
#include "support_screens_test.moc"
