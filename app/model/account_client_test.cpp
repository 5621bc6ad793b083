#include "app/model/account_client.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include "app/model/testing/test_server.h"

using app::AccountClient;
using app::AccountTransport;
using app::ApiResult;
using app::testing::TestServer;

class AccountClientTest : public QObject {
  Q_OBJECT

  // Runs one exchange and waits for its result.
  static ApiResult run(AccountTransport& transport, const QString& path,
                       std::optional<QJsonObject> body = QJsonObject(), const QString& token = {}) {
    std::optional<ApiResult> result;
    QObject context;
    transport.exchange(path, body, token, &context, [&](ApiResult r) { result = std::move(r); });
    if (!QTest::qWaitFor([&] { return result.has_value(); }, 10000)) {
      return std::unexpected(app::ApiError{"тест: нет ответа", -1});
    }
    return *result;
  }

 private slots:
  void answersBecomeResultsOrErrors_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("object") << 200 << QByteArray(R"({"a":1})") << true << "";
    QTest::newRow("null error is no error") << 200 << QByteArray(R"({"error":null})") << true << "";
    QTest::newRow("redirect status counts as success") << 399 << QByteArray("{}") << true << "";
    QTest::newRow("error text with 200")
        << 200 << QByteArray(R"({"error":"Код неверный"})") << false << "Код неверный";
    QTest::newRow("500 without error") << 500 << QByteArray(R"({"x":1})") << false << "ошибка";
    QTest::newRow("400 with null error")
        << 400 << QByteArray(R"({"error":null})") << false << "ошибка";
    QTest::newRow("error number") << 409 << QByteArray(R"({"error":42})") << false << "42";
    QTest::newRow("error object") << 409 << QByteArray(R"({"error":{"a":"б"}})") << false
                                  << R"({"a":"б"})";
    QTest::newRow("array") << 200 << QByteArray("[1]") << false << "Сервер ответил непонятно";
    QTest::newRow("not json") << 502 << QByteArray("<html>") << false << "Сервер ответил непонятно";
    QTest::newRow("empty body") << 204 << QByteArray() << false << "Сервер ответил непонятно";
    QTest::newRow("malformed utf-8")
        << 200 << QByteArray("{\"a\":\"\xff\xfe\"}") << false << "Сервер ответил непонятно";
  }
  void answersBecomeResultsOrErrors() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    const ApiResult result = app::decodeAnswer(status, body);
    QCOMPARE(result.has_value(), ok);
    if (!ok) {
      QCOMPARE(result.error().message, message);
      QCOMPARE(result.error().status, status);
    }
  }

  void sendsJsonWithTheSessionHeader() {
    TestServer server;
    server.answer("POST", "/vb/api/x", {{"ok", true}});
    server.answer("GET", "/vb/api/me", {{"bot", "b"}});
    AccountTransport transport({{server.base(), server.base()}});
    AccountClient client(transport, "tok-1");
    std::optional<ApiResult> posted, got;
    QObject context;
    client.post("/vb/api/x", {{"a", "б"}}, &context, [&](ApiResult r) { posted = r; });
    QVERIFY(QTest::qWaitFor([&] { return posted.has_value(); }));
    QVERIFY(posted->has_value());
    const auto post = server.requestsTo("/vb/api/x").value(0);
    QCOMPARE(post.method, "POST");
    QCOMPARE(post.headers.value("content-type"), "application/json");
    QCOMPARE(post.headers.value("x-session"), "tok-1");
    QCOMPARE(post.json().value("a").toString(), "б");

    // sent even without a token, be it empty or null (as the sign-in screen's client has it)
    for (const QString& none : {QStringLiteral(""), QString()}) {
      got.reset();
      AccountClient(transport, none).get("/vb/api/me", &context, [&](ApiResult r) { got = r; });
      QVERIFY(QTest::qWaitFor([&] { return got.has_value(); }));
      QCOMPARE((*got)->value("bot").toString(), "b");
      const auto get = server.requestsTo("/vb/api/me").last();
      QCOMPARE(get.method, "GET");
      QVERIFY(get.body.isEmpty());
      QVERIFY2(get.headers.contains("x-session"), none.isNull() ? "null token" : "empty token");
      QCOMPARE(get.headers.value("x-session"), "");
    }
  }

  void answersAreReadUpToTheirCap_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("ok");
    QTest::newRow("at the cap") << app::kMaxAnswerBytes << true;
    QTest::newRow("a byte above") << app::kMaxAnswerBytes + 1 << false;
  }
  void answersAreReadUpToTheirCap() {
    QFETCH(qint64, size);
    QFETCH(bool, ok);
    TestServer server;
    QByteArray body = "{}";
    body.append(size - body.size(), ' ');  // still one JSON object
    server.on("GET", "/vb/api/me", [&](auto&) { return TestServer::Response{200, body}; });
    AccountTransport transport({{server.base(), server.base()}, 5000, 5000});
    const ApiResult result = run(transport, "/vb/api/me", std::nullopt);
    QCOMPARE(result.has_value(), ok);
    if (!ok) {
      QCOMPARE(result.error().message, "Ответ сервера слишком велик");
      QCOMPARE(result.error().status, 200);
      QCOMPARE(server.count("/vb/api/me"), 1);  // an answer came: no second attempt
    }
  }

  void failsOverToTheSecondBaseAndPrefersIt() {
    TestServer silent, bot;
    silent.on("POST", "/vb/api/app", [](auto&) { return TestServer::Response::hang(); });
    bot.answer("POST", "/vb/api/app", {{"state", "ok"}});
    AccountTransport transport({{silent.base(), bot.base()}, 300, 2000});
    QCOMPARE(transport.preferredIndex(), 0);

    QVERIFY(run(transport, "/vb/api/app").has_value());
    QCOMPARE(silent.count("/vb/api/app"), 1);
    QCOMPARE(bot.count("/vb/api/app"), 1);
    QCOMPARE(transport.preferredIndex(), 1);

    // the next exchange starts at the server that answered
    QVERIFY(run(transport, "/vb/api/app").has_value());
    QCOMPARE(silent.count("/vb/api/app"), 1);
    QCOMPARE(bot.count("/vb/api/app"), 2);
  }

  void anyHttpAnswerEndsTheFailOver() {
    TestServer first, second;
    first.answer("GET", "/vb/api/me", {{"error", "нельзя"}}, 403);
    second.answer("GET", "/vb/api/me", {});
    AccountTransport transport({{first.base(), second.base()}, 2000, 2000});
    const ApiResult result = run(transport, "/vb/api/me", std::nullopt);
    QVERIFY(!result);
    QCOMPARE(result.error().message, "нельзя");
    QCOMPARE(result.error().status, 403);
    QCOMPARE(second.count("/vb/api/me"), 0);
    QCOMPARE(transport.preferredIndex(), 0);
  }

  void noAnswerFromEitherBase() {
    TestServer dropping;
    dropping.on("POST", "/vb/api/app", [](auto&) { return TestServer::Response::drop(); });
    QTcpServer closed;  // a port that refuses connections once closed
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QString refused = QString("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    AccountTransport transport({{refused, dropping.base()}, 2000, 2000});
    const ApiResult result = run(transport, "/vb/api/app");
    QVERIFY(!result);
    QCOMPARE(result.error().message, "Нет связи с сервером");
    QCOMPARE(result.error().status, 0);
    QVERIFY(dropping.count("/vb/api/app") >= 1);  // Qt may resend once on a dropped connection
    QCOMPARE(transport.preferredIndex(), 0);
  }

  void resultIsDroppedWhenTheCallerIsGone() {
    TestServer server;
    server.answer("GET", "/vb/api/me", {});
    AccountTransport transport({{server.base(), server.base()}});
    bool called = false;
    auto* context = new QObject;
    transport.exchange("/vb/api/me", std::nullopt, {}, context, [&](ApiResult) { called = true; });
    delete context;
    QVERIFY(QTest::qWaitFor([&] { return server.count("/vb/api/me") == 1; }));
    QTest::qWait(100);
    QVERIFY(!called);
  }
};

QTEST_GUILESS_MAIN(AccountClientTest)
#include "account_client_test.moc"
