// The help screen's sending: blank text stays home, one send at a time, sent stays, errors show.
#include "app/model/help_screen.h"

#include <QSignalSpy>
#include <QtTest>

#include "app/model/testing/app_fixture.h"

using app::HelpScreen;
using app::testing::AppFixture;
using app::testing::TestServer;

namespace {

std::unique_ptr<HelpScreen> open(AppFixture& f) {
  return std::make_unique<HelpScreen>(
      app::Support(*f.core, f.core->client(), {}, QStringLiteral("dev-1")));
}

}  // namespace

class HelpScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void blankTextIsNotSent() {
    AppFixture f;
    QVERIFY(f.start());
    auto screen = open(f);
    QSignalSpy messages(screen.get(), &HelpScreen::message);
    screen->send(QStringLiteral("  \n\t "));
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("Напишите пару слов о проблеме"));
    QVERIFY(!screen->busy());
    QVERIFY(!screen->sent());
    QCOMPARE(f.server.count("/vb/api/support"), 0);
  }

  // A second press while the first request runs sends nothing; the text goes trimmed; after
  // sending the screen stays sent and sends no more.
  void sendsOnceAndStaysSent() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer("POST", "/vb/api/support", {{"ticket", 1001}});
    auto screen = open(f);
    screen->send(QStringLiteral("  не открываются каналы \n"));
    QVERIFY(screen->busy());
    screen->send(QStringLiteral("ещё раз"));
    QTRY_VERIFY(screen->sent());
    QVERIFY(!screen->busy());
    screen->send(QStringLiteral("и ещё"));
    QTest::qWait(50);
    const auto sent = f.server.requestsTo("/vb/api/support");
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.first().json().value("text").toString(), QStringLiteral("не открываются каналы"));
  }

  // Any failure shows its text, and the field can be sent again.
  void errorsShowTheirText() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer("POST", "/vb/api/support", {{"error", "Опишите вопрос"}}, 400);
    auto screen = open(f);
    QSignalSpy messages(screen.get(), &HelpScreen::message);
    screen->send(QStringLiteral("помогите"));
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("Опишите вопрос"));
    QVERIFY(!screen->sent());
    QVERIFY(!screen->busy());

    f.server.on("POST", "/vb/api/support",
                [](const TestServer::Request&) { return TestServer::Response::drop(); });
    screen->send(QStringLiteral("помогите"));
    QTRY_COMPARE(messages.size(), 2);
    QCOMPARE(messages[1][0].toString(), QString::fromUtf8(app::kNoServer));
  }
};

QTEST_MAIN(HelpScreenTest)
#include "help_screen_test.moc"
