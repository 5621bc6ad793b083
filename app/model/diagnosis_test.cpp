// The diagnosis report's lines, on the boundaries of each rule, and the support request that
// carries it.
#include "app/model/diagnosis.h"

#include <QtTest>

#include "app/model/keys.h"
#include "app/model/support.h"
#include "app/model/testing/app_fixture.h"

using app::DiagnosisFacts;
using app::TunnelStatus;

namespace {

// An on status with every field the report reads; the error stays empty.
TunnelStatus on(QString mode, std::optional<QString> port, std::optional<qint64> hs, qint64 rx,
                qint64 tx) {
  TunnelStatus s;
  s.on = true;
  s.mode = std::move(mode);
  s.port = std::move(port);
  s.hs = hs;
  s.rx = rx;
  s.tx = tx;
  return s;
}

// The default status is off; only the bridge's error is set.
TunnelStatus off(QString err = {}) {
  TunnelStatus s;
  s.err = std::move(err);
  return s;
}

// The expected first line up to the device name, with the version and build the test build is
// configured with.
const QString kAppLine = QStringLiteral("приложение 1.1.24 (10029), windows, ");

}  // namespace

Q_DECLARE_METATYPE(DiagnosisFacts)

class DiagnosisTest : public QObject {
  Q_OBJECT

 private slots:
  void reportLines_data() {
    QTest::addColumn<DiagnosisFacts>("facts");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("report");
    const QString none = QStringLiteral("запасных портов: 0, запасной канал не выдан");
    // An empty device name reads "устройство не привязано"; no ports and no fallback give the
    // "none" fallbacks line.
    QTest::newRow("off, nothing stored, no device")
        << DiagnosisFacts{off(), {}, {}, false, {}} << QStringList()
        << kAppLine + "устройство не привязано\nне подключено\n" + none;
    // The error line follows the tunnel line; extra lines come after the fallbacks line.
    QTest::newRow("off with the bridge's error, extra lines last")
        << DiagnosisFacts{off("Служба не отвечает"), "dev-1", {}, false, {}}
        << QStringList{"a", "b"}
        << kAppLine + "dev-1\nне подключено\nошибка: Служба не отвечает\n" + none + "\na\nb";
    // 119 s is the last age shown in seconds.
    QTest::newRow("handshake 119 s ago reads in seconds")
        << DiagnosisFacts{on("zerv", "51820", 119, 0, 0), "dev-1", {}, false, {}} << QStringList()
        << kAppLine +
               "dev-1\nподключено, канал основной, порт 51820\nсвязь: 119 с назад, трафик "
               "0.0 МБ\n" +
               none;
    // 120 s is the first age shown in minutes: 120 / 60 = 2.
    QTest::newRow("handshake 120 s ago reads as 2 minutes")
        << DiagnosisFacts{on("zerv", "51820", 120, 0, 0), "dev-1", {}, false, {}} << QStringList()
        << kAppLine +
               "dev-1\nподключено, канал основной, порт 51820\nсвязь: 2 мин назад, трафик 0.0 "
               "МБ\n" +
               none;
    // 179 / 60 truncates to 2; 1 MB + 0.5 MB of traffic reads "1.5".
    QTest::newRow("179 s are still 2 minutes; traffic with one decimal")
        << DiagnosisFacts{on("zerv", "51821", 179, 1048576, 524288), "dev-1", {}, false, {}}
        << QStringList()
        << kAppLine +
               "dev-1\nподключено, канал основной, порт 51821\nсвязь: 2 мин назад, трафик 1.5 "
               "МБ\n" +
               none;
    // No port reads "?", no handshake reads "не было"; three stored ports are counted and the hint
    // is appended.
    QTest::newRow("fallback channel, no port, no handshake; fallbacks and hint stored")
        << DiagnosisFacts{on("fb2", std::nullopt, std::nullopt, 0, 3 * 1048576), "dev-1",
                          "51821,51822,51823", true, "fb"}
        << QStringList()
        << kAppLine +
               "dev-1\nподключено, канал запасной (fb2), порт ?\nсвязь: не было, трафик 3.0 "
               "МБ\nзапасных портов: 3, запасной канал есть, подсказка fb";
    // A single port with no comma still counts as 1.
    QTest::newRow("one stored port")
        << DiagnosisFacts{off(), "dev-1", "51821", false, {}} << QStringList()
        << kAppLine + "dev-1\nне подключено\nзапасных портов: 1, запасной канал не выдан";
  }
  void reportLines() {
    QFETCH(DiagnosisFacts, facts);
    QFETCH(QStringList, extra);
    QFETCH(QString, report);
    QCOMPARE(app::diagnosisReport(facts, extra), report);
  }

  // The request carries the words, "app" true and the report of what is stored now.
  void supportRequestCarriesTheReport() {
    app::testing::AppFixture f;
    QVERIFY(f.start());
    // Two stored ports, which the report should count as 2.
    f.core->settings().setText(app::key::kPorts, QStringLiteral("1,2"));
    // A stored fallback makes the report say the fallback channel is given.
    f.core->secrets().set(app::key::kFb, QStringLiteral("{\"host\":\"x\"}"));
    f.server.answer("POST", "/vb/api/support", QJsonObject{{"ticket", 1001}});
    // The status callback reports the fallback mode "fb" on port 443 with a handshake 5 s ago.
    const app::Support support(
        *f.core, f.core->client(), [] { return on("fb", "443", 5, 0, 0); },
        QStringLiteral("dev-1"));
    std::optional<app::ApiResult> answer;
    QObject context;
    support.send(QStringLiteral("не работает"), {QStringLiteral("extra")}, &context,
                 [&](app::ApiResult r) { answer = std::move(r); });
    QTRY_VERIFY(answer);
    QVERIFY(answer->has_value());
    QCOMPARE((*answer)->value("ticket").toInt(), 1001);
    const QJsonObject body = f.server.requestsTo("/vb/api/support").first().json();
    QCOMPARE(body.value("text").toString(), QStringLiteral("не работает"));
    QCOMPARE(body.value("app"), QJsonValue(true));
    // The diag field is the diagnosis report with the extra line appended; no hint line part
    // appears, since none is stored.
    QCOMPARE(body.value("diag").toString(),
             kAppLine +
                 "dev-1\nподключено, канал запасной (fb), порт 443\nсвязь: 5 с назад, трафик 0.0 "
                 "МБ\nзапасных портов: 2, запасной канал есть\nextra");
  }
};

QTEST_MAIN(DiagnosisTest)
#include "diagnosis_test.moc"
