// Support's request to see the screen, with no native host (the desktop): the dialogs, the
// server's handshake, the wait for the next return to the foreground, one flow at a time.
#include "app/model/remote_help.h"

#include <QtTest>

#include "app/model/keys.h"
#include "app/model/testing/app_fixture.h"

using app::ConsentDialogs;
using app::RemoteHelp;
using app::testing::AppFixture;
using app::testing::TestServer;
using Json = QJsonObject;

namespace {

// Keeps the questions; the test answers them.
class FakeDialogs : public ConsentDialogs {
 public:
  QList<Question> asked;
  std::function<void(bool)> pending;
  void ask(const Question& question, std::function<void(bool)> done) override {
    asked.append(question);
    pending = std::move(done);
  }
  void answer(bool yes) { std::exchange(pending, {})(yes); }
};

struct Flow {
  AppFixture f;
  app::NoNativeHost host;
  FakeDialogs dialogs;
  int updateChecks = 0;
  std::unique_ptr<RemoteHelp> help;
  QList<QString> messages;

  explicit Flow(const QJsonValue& ask = true) {
    if (!f.start()) qFatal("the app did not start");
    f.core->secrets().set(app::key::kToken, QStringLiteral("tok-1"));
    f.server.answer("GET", "/vb/api/help/ask", {{"ask", ask}});
    f.server.answer("POST", "/vb/api/help/start", {{"token", 4711}});
    help = std::make_unique<RemoteHelp>(*f.core, host, dialogs, [this] { ++updateChecks; });
    QObject::connect(help.get(), &RemoteHelp::message,
                     [this](const QString& text) { messages.append(text); });
  }
  void returnToForeground() {
    help->lifecycleChanged(false);
    help->lifecycleChanged(true);
  }
};

const QString kNotStarted = QStringLiteral("Показ не начат: нужно разрешить запись экрана");

}  // namespace

class RemoteHelpTest : public QObject {
  Q_OBJECT

 private slots:
  // "Разрешить", then "Только показать": sharing starts as "Android", the host cannot show, the
  // server is told to stop at once and the user is told why.
  void allowThenShowOnly() {
    Flow flow;
    flow.returnToForeground();
    QCOMPARE(flow.updateChecks, 1);
    QTRY_COMPARE(flow.dialogs.asked.size(), 1);
    const ConsentDialogs::Question& first = flow.dialogs.asked[0];
    QCOMPARE(first.title, QStringLiteral("Поддержка просит показать экран"));
    QCOMPARE(first.no, QStringLiteral("Не сейчас"));
    QCOMPARE(first.yes, QStringLiteral("Разрешить"));
    QVERIFY(!first.closable);
    QVERIFY(flow.help->busy());
    flow.dialogs.answer(true);

    QCOMPARE(flow.dialogs.asked.size(), 2);
    const ConsentDialogs::Question& second = flow.dialogs.asked[1];
    QCOMPARE(second.title, QStringLiteral("Разрешите управление"));
    QCOMPARE(second.text, QStringLiteral("Откроется переключатель «orbisel: помощь поддержки». "
                                         "Включите его и вернитесь назад: показ экрана начнётся "
                                         "сам."));
    QCOMPARE(second.no, QStringLiteral("Только показать"));
    QCOMPARE(second.yes, QStringLiteral("Открыть"));
    QVERIFY(second.closable);
    flow.dialogs.answer(false);

    QTRY_COMPARE(flow.messages, QList<QString>{kNotStarted});
    QVERIFY(!flow.help->busy());
    QCOMPARE(flow.f.server.requestsTo("/vb/api/help/start").first().json(),
             (Json{{"device", "Android"}}));
    QCOMPARE(flow.f.server.requestsTo("/vb/api/help/stop").first().json(),
             (Json{{"token", "4711"}}));
    QCOMPARE(RemoteHelp::shareToken(), QStringLiteral("4711"));
  }

  // "Открыть" starts nothing until the app comes back to the foreground; then it shares instead
  // of asking the server again.
  void openWaitsForTheNextReturn() {
    Flow flow;
    flow.returnToForeground();
    QTRY_COMPARE(flow.dialogs.asked.size(), 1);
    flow.dialogs.answer(true);
    flow.dialogs.answer(true);
    QVERIFY(flow.help->awaitingSwitch());
    QVERIFY(!flow.help->busy());
    QTest::qWait(50);
    QCOMPARE(flow.f.server.count("/vb/api/help/start"), 0);
    QVERIFY(flow.messages.isEmpty());

    flow.returnToForeground();
    QTRY_COMPARE(flow.messages, QList<QString>{kNotStarted});
    QVERIFY(!flow.help->awaitingSwitch());
    QCOMPARE(flow.f.server.count("/vb/api/help/start"), 1);
    QCOMPARE(flow.f.server.count("/vb/api/help/stop"), 1);
    QCOMPARE(flow.f.server.count("/vb/api/help/ask"), 1);
    QCOMPARE(flow.updateChecks, 2);
  }

  // "Не сейчас" tells the server; a return to the foreground during an open flow starts none.
  void refusalAndOneFlowAtATime() {
    Flow flow;
    flow.returnToForeground();
    QTRY_COMPARE(flow.dialogs.asked.size(), 1);
    flow.returnToForeground();
    QTest::qWait(50);
    QCOMPARE(flow.f.server.count("/vb/api/help/ask"), 1);
    QCOMPARE(flow.dialogs.asked.size(), 1);
    flow.dialogs.answer(false);
    QVERIFY(!flow.help->busy());
    QTRY_COMPARE(flow.f.server.count("/vb/api/help/askno"), 1);
    QCOMPARE(flow.f.server.count("/vb/api/help/start"), 0);
  }

  // Only an exact true asks; a failing server is silent; nothing is asked without a session.
  void whatAsksNothing_data() {
    QTest::addColumn<QJsonValue>("ask");
    QTest::addColumn<int>("status");
    QTest::newRow("false") << QJsonValue(false) << 200;
    QTest::newRow("the text true") << QJsonValue("true") << 200;
    QTest::newRow("one") << QJsonValue(1) << 200;
    QTest::newRow("missing") << QJsonValue() << 200;
    QTest::newRow("server error") << QJsonValue(true) << 500;
  }
  void whatAsksNothing() {
    QFETCH(QJsonValue, ask);
    QFETCH(int, status);
    Flow flow;
    flow.f.server.answer("GET", "/vb/api/help/ask", ask.isNull() ? Json() : Json{{"ask", ask}},
                         status);
    flow.returnToForeground();
    QTRY_COMPARE(flow.f.server.count("/vb/api/help/ask"), 1);
    QTest::qWait(50);
    QVERIFY(flow.dialogs.asked.isEmpty());
    QVERIFY(!flow.help->busy());
  }
  void noSessionAsksNothing() {
    Flow flow;
    flow.help->lifecycleChanged(false);
    flow.f.core->secrets().set(app::key::kToken, std::nullopt);
    flow.help->lifecycleChanged(true);
    QTest::qWait(50);
    QCOMPARE(flow.f.server.count("/vb/api/help/ask"), 0);
    QCOMPARE(flow.updateChecks, 1);
  }
};

QTEST_MAIN(RemoteHelpTest)
#include "remote_help_test.moc"
