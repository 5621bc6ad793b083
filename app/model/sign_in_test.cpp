/*
 * Tests the sign-in model against a local test server run by AppFixture, which also supplies a
 * clock that can be advanced and a record of opened URLs. The pure helpers are checked directly:
 * invite-code cleaning, the proof-of-work solver against an independent bit counter, and the
 * bounds on the requested bit count. The flow tests drive each route through SignIn as the screen
 * would. They then assert on its message, busy flag and links, on which requests reached the
 * server, and on whether AppCore ended signed in with the expected token.
 */
#include "app/model/sign_in.h"

#include <QCryptographicHash>
#include <QtTest>

#include "app/model/testing/app_fixture.h"

using app::SignIn;
using app::testing::AppFixture;
using app::testing::TestServer;
using Response = TestServer::Response;

namespace {

// Counts zero bits from the most significant bit of the first byte and stops at the first set bit:
// a digest starting 0x00 0x1F gives 8 + 3 = 11.
int leadingZeroBits(const QByteArray& digest) {
  int bits = 0;
  for (char byte : digest) {
    for (int bit = 7; bit >= 0; --bit) {
      if (quint8(byte) & (1 << bit)) return bits;
      ++bits;
    }
  }
  return bits;
}

}  // namespace

class SignInTest : public QObject {
  Q_OBJECT

 private slots:
  // The rows cover case folding, removal of a hyphen, blanks and a tab, and Cyrillic letters that
  // stay outside A–Z after upper-casing.
  void inviteCodeCleaning_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("cleaned");
    QTest::newRow("lower case, hyphen, trailing blank") << "k7m2-p9qx "
                                                        << "K7M2P9QX";
    QTest::newRow("non-latin letters dropped") << " ab cd\tёж12"
                                               << "ABCD12";
    QTest::newRow("empty") << ""
                           << "";
  }
  void inviteCodeCleaning() {
    QFETCH(QString, typed);
    QFETCH(QString, cleaned);
    QCOMPARE(app::cleanInviteCode(typed), cleaned);
  }

  // Seven and nine characters after cleaning both get the hint and reach no server. "AAAABBBB"
  // passes the local check, so the server's 404 message is shown. The last spelling cleans to the
  // accepted code and must end signed in with the token saved.
  void inviteSignsInOrExplains() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.on("POST", "/vb/login/invite", [](const TestServer::Request& r) {
      return r.json().value("code") == "K7M2P9QX"
                 ? Response::json({{"token", "tok-inv"}})
                 : Response::json({{"error", "Код не найден"}}, 404);
    });
    SignIn screen(*f.core);
    const QString hint =
        "Код приглашения: 8 латинских букв и цифр из ссылки близкого, например K7M2P9QX";
    for (const char* wrong : {"k7m2-p9q", "k7m2-p9qx1"}) {
      screen.submitInvite(wrong);
      QCOMPARE(screen.message(), hint);
    }
    QCOMPARE(f.server.count("/vb/login/invite"), 0);

    screen.submitInvite("k7m2-p9qx0");
    QCOMPARE(screen.message(), hint);
    screen.submitInvite("AAAABBBB");
    QVERIFY(screen.busy());
    QVERIFY(QTest::qWaitFor([&] { return !screen.busy(); }));
    QCOMPARE(screen.message(), "Код не найден");

    // The spy is made before the submit so the sign-in signal cannot be missed.
    QSignalSpy signedIn(f.core.get(), &app::AppCore::signedInChanged);
    screen.submitInvite("k7m2-p9qx ");
    QVERIFY(signedIn.wait());
    QCOMPARE(f.core->secrets().get("token"), "tok-inv");
    QVERIFY(f.core->signedIn());
  }

  void proofOfWork_data() {
    QTest::addColumn<int>("bits");
    QTest::newRow("0 bits: n = 0") << 0;
    QTest::newRow("15 bits") << 15;
  }
  // Minimality is checked by hashing every smaller n and requiring each to fall short, and with 0
  // bits the first try must win. The final call asks for 300 bits, which no digest meets, with
  // cancel already raised, so it must return none at the first check.
  void proofOfWork() {
    QFETCH(int, bits);
    std::atomic<bool> cancel{false};
    const auto n = app::solveProofOfWork("challenge-1", bits, cancel);
    QVERIFY(n.has_value());
    auto digest = [](quint64 k) {
      return QCryptographicHash::hash("challenge-1:" + QByteArray::number(k),
                                      QCryptographicHash::Sha256);
    };
    QVERIFY(leadingZeroBits(digest(*n)) >= bits);
    for (quint64 k = 0; k < *n; ++k) QVERIFY(leadingZeroBits(digest(k)) < bits);  // the smallest
    if (bits == 0) QCOMPARE(*n, 0u);
    cancel = true;
    QCOMPARE(app::solveProofOfWork("x", 300, cancel), std::nullopt);
  }

  // In the expected column, -1 stands for a refusal, matched by value_or(-1) below. The string
  // "20" counts as not a number, and 1e300 shows that the bound holds before any conversion to
  // int.
  void proofOfWorkBitsAreBounded_data() {
    QTest::addColumn<QJsonValue>("bits");
    QTest::addColumn<int>("expected");  // -1: refused
    QTest::newRow("missing") << QJsonValue() << 15;
    QTest::newRow("not a number") << QJsonValue("20") << 15;
    QTest::newRow("zero") << QJsonValue(0) << 0;
    QTest::newRow("the bound") << QJsonValue(app::kMaxProofOfWorkBits) << app::kMaxProofOfWorkBits;
    QTest::newRow("one above") << QJsonValue(app::kMaxProofOfWorkBits + 1) << -1;
    QTest::newRow("beyond a digest") << QJsonValue(300) << -1;
    QTest::newRow("beyond an int") << QJsonValue(1e300) << -1;
    QTest::newRow("negative") << QJsonValue(-3) << -1;
  }
  void proofOfWorkBitsAreBounded() {
    QFETCH(QJsonValue, bits);
    QFETCH(int, expected);
    QCOMPARE(app::proofOfWorkBits(bits).value_or(-1), expected);
  }

  // 300 bits is refused without solving, so the screen turns idle with the refusal message and no
  // e-mail post is made.
  void anImpossibleProofOfWorkIsRefused() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer("GET", "/vb/login/pow", {{"token", "ch-1"}, {"bits", 300}});
    SignIn screen(*f.core);
    screen.submitEmail("me@mail.test", "");
    QVERIFY(QTest::qWaitFor([&] { return !screen.busy(); }));
    QCOMPARE(screen.message(), "Сервер запросил непосильную проверку. Попробуйте позже");
    QCOMPARE(f.server.count("/vb/login/email"), 0);
  }

  // Enter in a field submits like the button, which a busy screen ignores: one exchange each.
  void aBusyScreenIgnoresEverySubmit_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("Telegram") << int(SignIn::Method::telegram) << QByteArray("/vb/login/start");
    QTest::newRow("e-mail") << int(SignIn::Method::email) << QByteArray("/vb/login/pow");
    QTest::newRow("invite") << int(SignIn::Method::invite) << QByteArray("/vb/login/invite");
  }
  // Each route's first request is made to hang so the screen stays busy. Waiting until that
  // request has arrived means the later submits meet a busy screen. For the e-mail route the first
  // request is the challenge fetch.
  void aBusyScreenIgnoresEverySubmit() {
    QFETCH(int, method);
    QFETCH(QByteArray, path);
    AppFixture f;
    QVERIFY(f.start());
    f.server.on("POST", "/vb/login/start", [](auto&) { return Response::hang(); });
    f.server.on("GET", "/vb/login/pow", [](auto&) { return Response::hang(); });
    f.server.on("POST", "/vb/login/invite", [](auto&) { return Response::hang(); });
    SignIn screen(*f.core);
    const auto submit = [&] {
      switch (SignIn::Method(method)) {
        case SignIn::Method::telegram:
          return screen.startTelegram();
        case SignIn::Method::email:
          return screen.submitEmail("me@mail.test", "");
        case SignIn::Method::invite:
          return screen.submitInvite("K7M2P9QX");
      }
    };
    submit();
    QVERIFY(screen.busy());
    QVERIFY(QTest::qWaitFor([&] { return f.server.count(path) == 1; }));
    submit();
    screen.submitInvite("AAAABBBB");  // another method's submit waits as well
    QTest::qWait(100);
    QCOMPARE(f.server.requests().size(), 1);
  }

  // The server omits "bits", so the solver must meet the default of 15. An address without '@' is
  // refused locally, and the real one is sent trimmed. The wrong code " 000 " is sent as "000" and
  // shows the server's error, "123456" signs in, and otherEmail returns to the address step.
  void emailCodeFlow() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer("GET", "/vb/login/pow", {{"token", "ch-7"}});  // no "bits": 15
    f.server.answer("POST", "/vb/login/email", {});
    f.server.on("POST", "/vb/login/code", [](const TestServer::Request& r) {
      return r.json().value("code") == "123456" ? Response::json({{"token", "tok-mail"}})
                                                : Response::json({{"error", "Неверный код"}}, 400);
    });
    SignIn screen(*f.core);
    screen.setMethod(SignIn::Method::email);
    screen.submitEmail("  no-at-sign ", "");
    QCOMPARE(screen.message(), "Укажите почту");
    QCOMPARE(f.server.requests().size(), 0);

    QSignalSpy shown(&screen, &SignIn::codeFieldShown);
    screen.submitEmail(" me@mail.test ", "");
    // The long wait leaves room for a real 15-bit proof of work on the worker thread.
    QVERIFY(shown.wait(10000));
    QVERIFY(screen.codeSent());
    QVERIFY(!screen.busy());
    QCOMPARE(screen.emailButton(), "Войти");
    QCOMPARE(screen.message(), "Код отправлен на me@mail.test. Нет письма: проверьте «Спам».");
    const QJsonObject sent = f.server.requestsTo("/vb/login/email").value(0).json();
    QCOMPARE(sent.value("email").toString(), "me@mail.test");
    const QJsonObject pow = sent.value("pow").toObject();
    QCOMPARE(pow.value("token").toString(), "ch-7");
    // Hashing the challenge, ':' and the sent nonce again checks the proof without going through
    // solveProofOfWork.
    QVERIFY(leadingZeroBits(QCryptographicHash::hash(
                "ch-7:" + pow.value("nonce").toString().toUtf8(), QCryptographicHash::Sha256)) >=
            15);

    screen.submitEmail("me@mail.test", " 000 ");
    QVERIFY(QTest::qWaitFor([&] { return !screen.busy(); }));
    QCOMPARE(screen.message(), "Неверный код");
    QCOMPARE(f.server.requestsTo("/vb/login/code").value(0).json().value("code").toString(), "000");

    screen.submitEmail("me@mail.test", "123456");
    QVERIFY(QTest::qWaitFor([&] { return f.core->signedIn(); }));
    QCOMPARE(f.core->secrets().get("token"), "tok-mail");

    screen.otherEmail();
    QVERIFY(!screen.codeSent());
    QCOMPARE(screen.message(), "");
  }

  // Two 202 answers come before the token, so sign-in takes three checks at the 20 ms interval.
  // The five-digit short code must not be kept, and the bot name is taken from the link. After
  // sign-in, a 100 ms wait, five poll intervals, must bring no fourth check.
  void telegramConfirmation() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer(
        "POST", "/vb/login/start",
        {{"nonce", "n1"}, {"link", "https://t.me/orbi_bot?start=n1"}, {"short", "12345"}});
    int checks = 0;
    f.server.on("GET", "/vb/login/check", [&](auto&) {
      return ++checks < 3 ? Response::json({}, 202) : Response::json({{"token", "tok-tg"}});
    });
    SignIn screen(*f.core, nullptr, {20});
    screen.startTelegram();
    QVERIFY(screen.busy());
    QVERIFY(QTest::qWaitFor([&] { return screen.loginLink().has_value(); }));
    QCOMPARE(f.urls.opened.value(0).toString(), "https://t.me/orbi_bot?start=n1");
    QCOMPARE(screen.qrLink(), f.server.base() + "/lk?tv=n1");
    QCOMPARE(screen.shortCode(), std::nullopt);  // five digits are not kept
    QCOMPARE(screen.botName(), "orbi_bot");
    QCOMPARE(screen.message(), "В боте нажмите «Да, войти». Приложение откроет доступ само.");
    QVERIFY(QTest::qWaitFor([&] { return f.core->signedIn(); }));
    QCOMPARE(f.core->secrets().get("token"), "tok-tg");
    QCOMPARE(f.server.requestsTo("/vb/login/check").value(0).target, "/vb/login/check?nonce=n1");
    QTest::qWait(100);
    QCOMPARE(checks, 3);  // the poll stopped
  }

  // An empty token signs nobody in: the attempt ends with a message instead of staying busy.
  void anEmptyTokenEndsTheAttempt_data() {
    QTest::addColumn<bool>("telegram");
    QTest::newRow("Telegram confirmation") << true;
    QTest::newRow("invite code") << false;
  }
  // An empty token is still a string, so the Telegram poll stops and hands it on, and handToRoot
  // then rejects it. Both routes must end idle with the bad-answer message and not signed in. The
  // check count must stay the same over 80 ms, four intervals.
  void anEmptyTokenEndsTheAttempt() {
    QFETCH(bool, telegram);
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer("POST", "/vb/login/start", {{"nonce", "n3"}, {"link", "tg://x"}});
    f.server.answer("GET", "/vb/login/check", {{"token", ""}});
    f.server.answer("POST", "/vb/login/invite", {{"token", ""}});
    SignIn screen(*f.core, nullptr, {20});
    if (telegram) {
      screen.startTelegram();
    } else {
      screen.submitInvite("K7M2P9QX");
    }
    QVERIFY(QTest::qWaitFor([&] { return !screen.busy(); }));
    QCOMPARE(screen.message(), "Сервер ответил непонятно");
    QVERIFY(!f.core->signedIn());
    const int checks = f.server.count("/vb/login/check");
    QTest::qWait(80);
    QCOMPARE(f.server.count("/vb/login/check"), checks);  // the poll stopped
  }

  // In the first phase, a 410 refusal ends the attempt at once and keeps the six-digit code and
  // the given bot name. In the second, a 500 is retried until the fixture clock reaches the limit,
  // after which the QR link is gone and checks stop. In the last, a 429 on start shows the
  // server's message at once.
  void telegramRefusedOrTimedOut() {
    AppFixture f;
    QVERIFY(f.start());
    f.server.answer("POST", "/vb/login/start",
                    {{"nonce", "n2"}, {"link", "tg://x"}, {"short", "123456"}, {"bot", "b2"}});
    f.server.answer("GET", "/vb/login/check", {{"error", "Вход отклонён"}}, 410);
    SignIn screen(*f.core, nullptr, {20});
    screen.startTelegram();
    QVERIFY(QTest::qWaitFor([&] { return screen.message() == "Вход отклонён"; }));
    QVERIFY(!screen.busy());
    QCOMPARE(screen.shortCode(), "123456");
    QCOMPARE(screen.botName(), "b2");

    // other failures are retried until five minutes have passed
    f.server.answer("GET", "/vb/login/check", {{"error", "занято"}}, 500);
    screen.startTelegram();
    QVERIFY(QTest::qWaitFor([&] { return f.server.count("/vb/login/check") >= 3; }));
    QVERIFY(screen.busy());
    // 299 s is 4 whole minutes by pollTick's division, still under the limit of 5. One more second
    // makes 300/60 = 5 and ends the attempt.
    f.clock.advance(std::chrono::seconds(299));
    QTest::qWait(60);
    QVERIFY(screen.qrLink().has_value());
    f.clock.advance(std::chrono::seconds(1));
    QVERIFY(QTest::qWaitFor([&] { return screen.message() == "Время вышло, нажмите ещё раз"; }));
    QVERIFY(!screen.busy());
    QCOMPARE(screen.qrLink(), std::nullopt);
    const int asked = f.server.count("/vb/login/check");
    QTest::qWait(80);
    QCOMPARE(f.server.count("/vb/login/check"), asked);

    f.server.answer("POST", "/vb/login/start", {{"error", "Слишком часто"}}, 429);
    // setMethod clears the timeout message here, so the next wait can only match the new error.
    screen.setMethod(SignIn::Method::invite);
    QCOMPARE(screen.message(), "");
    screen.startTelegram();
    QVERIFY(QTest::qWaitFor([&] { return screen.message() == "Слишком часто"; }));
    QVERIFY(!screen.busy());
  }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, which gives the flows the event
// loop, timers and network they rely on.
QTEST_GUILESS_MAIN(SignInTest)
#include "sign_in_test.moc"
