// The connection check: each step's rule on its boundaries, the verdict for each kind of trouble
// (the device's internet and the tunnel's status faked at their seams, the account server
// scripted), results shown as they come, and the report.
#include "app/model/connection_check.h"

#include <QSignalSpy>
#include <QtTest>

#include "app/model/keys.h"
#include "app/model/testing/app_fixture.h"
#include "app/model/testing/fake_probe.h"

using app::CheckStep;
using app::ConnectionCheck;
using app::InternetAnswer;
using app::StepState;
using app::TunnelStatus;
using app::testing::AppFixture;
using app::testing::FakeProbe;
using app::testing::TestServer;
using Json = QJsonObject;

namespace {

// An off status gets an empty mode, whatever `mode` is passed.
TunnelStatus tunnel(bool on, std::optional<qint64> hs = std::nullopt, QString mode = "zerv") {
  TunnelStatus s;
  s.on = on;
  s.hs = hs;
  s.mode = on ? mode : QString();
  return s;
}

// A 204 in 120 ms, well under the 3,000 ms limit, so the internet step reads ok.
const InternetAnswer kFast{204, 120};
using Steps = QList<QPair<StepState, QString>>;

// Drops the titles: they are fixed by freshSteps, so only state and detail are compared.
Steps shown(const app::CheckSteps& steps) {
  Steps out;
  for (const CheckStep& s : steps) out.append({s.state, s.detail});
  return out;
}

// One started app with its scripted server per test. `status` is what the Support's status
// callback returns when finish() reads it, so tests set it before open().
struct Check {
  AppFixture f;
  TunnelStatus status;
  std::unique_ptr<ConnectionCheck> check;

  Check() {
    if (!f.start()) qFatal("the app did not start");
  }
  // Creating the ConnectionCheck starts its run at once; the fake probe answers with `internet`.
  void open(std::optional<InternetAnswer> internet) {
    check = std::make_unique<ConnectionCheck>(
        app::Support(
            *f.core, f.core->client(), [this] { return status; }, "dev-1"),
        std::make_unique<FakeProbe>(internet));
  }
  // Waits up to 5 s for the verdict and returns false on timeout.
  bool done() {
    return QTest::qWaitFor([&] { return check->verdict().has_value(); }, 5000);
  }
};

}  // namespace

// Lets these types be columns of the data-driven tests below.
Q_DECLARE_METATYPE(std::optional<InternetAnswer>)
Q_DECLARE_METATYPE(TunnelStatus)

class ConnectionCheckTest : public QObject {
  Q_OBJECT

 private slots:
  void internetStep_data() {
    QTest::addColumn<std::optional<InternetAnswer>>("answer");
    QTest::addColumn<StepState>("state");
    QTest::addColumn<QString>("detail");
    // An empty optional stands for a failed or timed-out probe.
    QTest::newRow("failed or timed out") << std::optional<InternetAnswer>() << StepState::bad
                                         << "Нет интернета. Проверьте Wi-Fi или мобильную сеть";
    QTest::newRow("not 204") << std::optional(InternetAnswer{200, 100}) << StepState::warn
                             << "Сайты открываются с ошибками";
    // 3,000 ms and 3,001 ms sit on either side of the inclusive limit.
    QTest::newRow("exactly 3,000 ms")
        << std::optional(InternetAnswer{204, 3000}) << StepState::ok << "Работает";
    QTest::newRow("3,001 ms") << std::optional(InternetAnswer{204, 3001}) << StepState::warn
                              << "Медленно: 3 с";
    // 5,900 ms shows 5 s, not 6: the seconds are truncated.
    QTest::newRow("5.9 s rounds down")
        << std::optional(InternetAnswer{204, 5900}) << StepState::warn << "Медленно: 5 с";
  }
  void internetStep() {
    QFETCH(std::optional<InternetAnswer>, answer);
    QFETCH(StepState, state);
    QFETCH(QString, detail);
    CheckStep step;
    app::readInternet(step, answer);
    QCOMPARE(step.state, state);
    QCOMPARE(step.detail, detail);
  }

  void tunnelStep_data() {
    QTest::addColumn<TunnelStatus>("status");
    QTest::addColumn<StepState>("state");
    QTest::addColumn<QString>("detail");
    QTest::newRow("off") << tunnel(false) << StepState::warn
                         << "Выключено. Нажмите большую кнопку на главном экране";
    const QString dark =
        "Включено, но связи нет. Приложение само пробует другие пути, подождите минуту";
    QTest::newRow("on, never a handshake") << tunnel(true) << StepState::bad << dark;
    // 180 s is the first age that counts as no connection; the next row, 179 s, is still ok.
    QTest::newRow("handshake 180 s ago") << tunnel(true, 180) << StepState::bad << dark;
    QTest::newRow("handshake 179 s ago") << tunnel(true, 179) << StepState::ok << "Работает";
    // Any mode beginning with "fb" is the fallback path; the handshake of 3 s is fresh.
    QTest::newRow("fallback channel")
        << tunnel(true, 3, "fb2") << StepState::ok << "Работает через резервный путь";
  }
  void tunnelStep() {
    QFETCH(TunnelStatus, status);
    QFETCH(StepState, state);
    QFETCH(QString, detail);
    CheckStep step;
    app::readTunnel(step, status);
    QCOMPARE(step.state, state);
    QCOMPARE(step.detail, detail);
  }

  // The five results and the verdict for each kind of trouble.
  void verdicts_data() {
    QTest::addColumn<std::optional<InternetAnswer>>("internet");
    QTest::addColumn<TunnelStatus>("status");
    // With 0 the server drops the connection, so the client's error carries status 0, unlike an
    // error answer.
    QTest::addColumn<int>("httpStatus");  // of /vb/api/check; 0: no server answers
    QTest::addColumn<Json>("answer");
    QTest::addColumn<bool>("hasConf");
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QString>("verdict");
    const auto ok = [](const char* d) { return qMakePair(StepState::ok, QString::fromUtf8(d)); };
    const auto warn = [](const char* d) {
      return qMakePair(StepState::warn, QString::fromUtf8(d));
    };
    const auto bad = [](const char* d) { return qMakePair(StepState::bad, QString::fromUtf8(d)); };
    // The default good answer: one active access, traffic through "vpn".
    const Json active{{"active", QJsonArray{"a1"}}, {"via", "vpn"}};
    const auto internetOk = ok("Работает");
    const auto serverOk = ok("Отвечает");
    const auto accessOk = ok("Действует");
    const auto tunnelOk = ok("Работает");
    const auto through = ok("Трафик идёт через защиту");
    const auto silent = bad("Не отвечает. Подключиться можно по последнему доступу");
    const QString trouble =
        QStringLiteral("Нашлась проблема. Отправьте отчёт, поддержка увидит подробности.");

    // The only row where every step is ok, giving the all-clear verdict.
    QTest::newRow("all well") << std::optional(kFast) << tunnel(true, 5) << 200 << active << true
                              << Steps{internetOk, serverOk, accessOk, tunnelOk, through}
                              << "Всё в порядке.";
    // A bad internet step wins the verdict, though the server step is bad too and the other three
    // are warns.
    QTest::newRow("no internet, tunnel off")
        << std::optional<InternetAnswer>() << tunnel(false) << 0 << Json() << true
        << Steps{bad("Нет интернета. Проверьте Wi-Fi или мобильную сеть"), silent,
                 warn("Последний доступ сохранён на устройстве"),
                 warn("Выключено. Нажмите большую кнопку на главном экране"), warn("Не включена")}
        << "Проблема в сети устройства, а не в orbisel.";
    // With no answer there is no "via", so protection is only a warn although the tunnel is on and
    // fresh.
    QTest::newRow("account server down, configuration stored, tunnel on")
        << std::optional(kFast) << tunnel(true, 5) << 0 << Json() << true
        << Steps{internetOk, silent, warn("Последний доступ сохранён на устройстве"), tunnelOk,
                 warn("Не удалось проверить")}
        << trouble;
    // The answer's "error" text becomes the server step's detail; with nothing stored, access is
    // bad.
    QTest::newRow("account server fails with its message, nothing stored")
        << std::optional(kFast) << tunnel(false) << 503 << Json{{"error", "Сервер занят"}} << false
        << Steps{internetOk, bad("Сервер занят"), bad("Доступа нет"),
                 warn("Выключено. Нажмите большую кнопку на главном экране"), warn("Не включена")}
        << trouble;
    QTest::newRow("access inactive")
        << std::optional(kFast) << tunnel(true, 5) << 200
        << Json{{"active", QJsonArray()}, {"via", "vpn"}} << true
        << Steps{internetOk, serverOk, bad("Доступ не активен. Продлите его в кабинете"), tunnelOk,
                 through}
        << trouble;
    // The tunnel is bad at exactly 180 s while protection stays ok, since the answer says "vpn".
    QTest::newRow("tunnel on, no handshake for 180 s")
        << std::optional(kFast) << tunnel(true, 180) << 200 << active << true
        << Steps{internetOk, serverOk, accessOk,
                 bad("Включено, но связи нет. Приложение само пробует другие пути, подождите "
                     "минуту"),
                 through}
        << trouble;
    // Any "via" other than "vpn" marks the protection step bad.
    QTest::newRow("traffic not through the tunnel")
        << std::optional(kFast) << tunnel(true, 5) << 200
        << Json{{"active", QJsonArray{"a1"}}, {"via", "direct"}} << true
        << Steps{internetOk, serverOk, accessOk, tunnelOk,
                 bad("Трафик идёт мимо защиты. Переподключитесь")}
        << trouble;
    // 4,200 ms reads as 4 s; a warn without any bad gives the milder verdict.
    QTest::newRow("slow internet only")
        << std::optional(InternetAnswer{204, 4200}) << tunnel(true, 5) << 200 << active << true
        << Steps{warn("Медленно: 4 с"), serverOk, accessOk, tunnelOk, through}
        << "В целом в порядке, но есть замечания ниже.";
  }
  void verdicts() {
    QFETCH(std::optional<InternetAnswer>, internet);
    QFETCH(TunnelStatus, status);
    QFETCH(int, httpStatus);
    QFETCH(Json, answer);
    QFETCH(bool, hasConf);
    QFETCH(Steps, steps);
    QFETCH(QString, verdict);
    Check c;
    c.status = status;
    // Stored before the check reads the secrets in its account step, so access falls back to a
    // warn.
    if (hasConf) c.f.core->secrets().set(app::key::kConf, app::testing::kSampleConf);
    if (httpStatus == 0)
      c.f.server.on("GET", "/vb/api/check",
                    [](const TestServer::Request&) { return TestServer::Response::drop(); });
    else
      c.f.server.answer("GET", "/vb/api/check", answer, httpStatus);
    c.open(internet);
    // running is already set when the constructor returns, before any answer arrives.
    QVERIFY(c.check->running());
    QVERIFY(c.done());
    QCOMPARE(shown(c.check->steps()), steps);
    QCOMPARE(*c.check->verdict(), verdict);
    QVERIFY(!c.check->running());
  }

  // The internet's result shows while the account server is still being asked; a second run
  // cannot start before the first ends.
  void resultsShowAsTheyArrive() {
    Check c;
    bool release = false;
    // The answer hangs while `release` is false, which keeps the account step at wait.
    c.f.server.on("GET", "/vb/api/check", [&](const TestServer::Request&) {
      return release ? TestServer::Response::json({{"active", QJsonArray{"a"}}, {"via", "vpn"}})
                     : TestServer::Response::hang();
    });
    c.open(kFast);
    // The probe's result shows while the account request still hangs.
    QTRY_COMPARE(c.check->steps()[0].state, StepState::ok);
    QCOMPARE(c.check->steps()[1].state, StepState::wait);
    QVERIFY(!c.check->canSendReport());
    // Ignored while running: after 50 ms the server has still seen a single check request.
    c.check->run();
    QTest::qWait(50);
    QCOMPARE(c.f.server.count("/vb/api/check"), 1);
  }

  // The report carries the verdict and the five step lines; it goes once; a new run allows
  // another; a server error shows in the message bar.
  void reportSendsTheFindings() {
    Check c;
    c.status = tunnel(true, 5);
    c.f.server.answer("GET", "/vb/api/check", {{"active", QJsonArray{"a"}}, {"via", "vpn"}});
    // Also serves the report's POST, so sendReport gets a success answer.
    c.f.server.answer("POST", "/vb/api/support", {{"ticket", 1002}});
    c.open(kFast);
    QVERIFY(c.done());
    c.check->sendReport();
    // A send sets running at once, which blocks both buttons until the answer.
    QVERIFY(c.check->running());
    QTRY_VERIFY(c.check->reportSent());
    QVERIFY(!c.check->canSendReport());
    // Ignored once reportSent is set; the request count below stays 1.
    c.check->sendReport();
    QTest::qWait(50);
    const auto sent = c.f.server.requestsTo("/vb/api/support");
    QCOMPARE(sent.size(), 1);
    const Json body = sent.first().json();
    QCOMPARE(body.value("text").toString(), QStringLiteral("Самодиагностика: Всё в порядке."));
    QCOMPARE(body.value("app"), QJsonValue(true));
    // Only the ending is compared: the step lines are joined with "\n" and come after the device's
    // diagnosis lines.
    QVERIFY2(body.value("diag").toString().endsWith(
                 "Интернет на устройстве: ok Работает\nСвязь с orbisel: ok Отвечает\nДоступ: ok "
                 "Действует\nПодключение: ok Работает\nЗащита: ok Трафик идёт через защиту"),
             qPrintable(body.value("diag").toString()));

    // A new run clears reportSent, so the finished run below allows a send again.
    c.check->run();
    QVERIFY(!c.check->reportSent());
    QVERIFY(c.done());
    // Rescripts the POST as a 400 error whose "error" text should reach the message bar.
    c.f.server.answer("POST", "/vb/api/support", {{"error", "Опишите вопрос"}}, 400);
    QSignalSpy messages(c.check.get(), &ConnectionCheck::message);
    c.check->sendReport();
    QTRY_COMPARE(messages.size(), 1);
    QCOMPARE(messages[0][0].toString(), QStringLiteral("Опишите вопрос"));
    QVERIFY(!c.check->reportSent());
    // A failed send leaves the report unsent and sendable again.
    QVERIFY(c.check->canSendReport());
  }
};

QTEST_MAIN(ConnectionCheckTest)
#include "connection_check_test.moc"
