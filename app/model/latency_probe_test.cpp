#include "app/model/latency_probe.h"

#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QtTest>

#include "app/model/settings_store.h"
#include "app/model/testing/test_server.h"

using app::ProbeTarget;
using app::testing::TestServer;

Q_DECLARE_METATYPE(std::vector<ProbeTarget>)

namespace {

// A throw-away self-signed certificate for the local TLS peer.
constexpr char kCert[] = R"(-----BEGIN CERTIFICATE-----
MIIBgTCCASegAwIBAgIUWhwM9U/Zj4N6IiK8+IVkfpHb/AQwCgYIKoZIzj0EAwIw
FTETMBEGA1UEAwwKcHJvYmUudGVzdDAgFw0yNjEyMTUxNTA3NThaGA8yMTI2MTEy
MTE1MDc1OFowFTETMBEGA1UEAwwKcHJvYmUudGVzdDBZMBMGByqGSM49AgEGCCqG
SM49AwEHA0IABLXsnF8JtjOfmIkhT1pcC0qYJOMYSylPRwmUR9Js9GOUB/pZr6Qz
nKn+QUPk7TOufNIAb5yIHcqzv0bgO5n8momjUzBRMB0GA1UdDgQWBBTdW4J5rFwN
im8ejyNZDLtXonbwIzAfBgNVHSMEGDAWgBTdW4J5rFwNim8ejyNZDLtXonbwIzAP
BgNVHRMBAf8EBTADAQH/MAoGCCqGSM49BAMCA0gAMEUCIAMOkLRrAol0Kz470N4y
MLkPH7LjR1FK3Vk1zyAFLU3dAiEAx7tgQBNTX7h/DJTmiIydN6itgVQRqMHWIVrt
XSQcxrA=
-----END CERTIFICATE-----
)";
constexpr char kKey[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgllJHVcSt/gLPQrN9
QNXtpJQgcq0ra0VsNM50vJFQhT+hRANCAAS17JxfCbYzn5iJIU9aXAtKmCTjGEsp
T0cJlEfSbPRjlAf6Wa+kM5yp/kFD5O0zrnzSAG+ciB3Ks79G4DuZ/JqJ
-----END PRIVATE KEY-----
)";

constexpr qint64 kNow = 1'700'000'000;

// A scripted account server and the settings that probe runs share.
struct ProbeRun {
  void start(const QJsonObject& probe, qint64 now, bool tunnelOn) {
    app::LatencyProbe::start(probe, settings, app::AccountClient(transport, "t"), now, tunnelOn,
                             &owner, 3000);
  }
  // The first report, once it has come.
  QJsonObject report() {
    if (!QTest::qWaitFor([&] { return server.count("/vb/api/probe") == 1; }, 10000)) return {};
    return server.requestsTo("/vb/api/probe").value(0).json();
  }

  TestServer server;
  QTemporaryDir dir;
  app::SettingsStore settings{dir.path()};
  app::AccountTransport transport{{{server.base(), server.base()}}};
  QObject owner;
};

QJsonObject target(const QString& id, quint16 port) {
  return {{"id", id}, {"host", "127.0.0.1"}, {"sni", "probe.test"}, {"port", port}};
}

// Schannel under Wine cannot load a server's certificate chain, so there the local peer serves no
// handshake at all. With any other backend a peer that does not serve is a fault of this test.
bool servesHandshakes(const QSslServer& tls) {
  if (QSslSocket::activeBackend() != QLatin1String("schannel")) return true;
  QSslSocket client;
  client.setPeerVerifyMode(QSslSocket::VerifyNone);
  client.connectToHostEncrypted("127.0.0.1", tls.serverPort(), "probe.test");
  return QTest::qWaitFor([&] { return client.isEncrypted(); }, 5000);
}

}  // namespace

class LatencyProbeTest : public QObject {
  Q_OBJECT

 private slots:
  void targetsThatCount_data() {
    QTest::addColumn<QJsonObject>("probe");
    QTest::addColumn<std::vector<ProbeTarget>>("targets");
    QTest::newRow("not a list") << QJsonObject{{"targets", QJsonObject{}}}
                                << std::vector<ProbeTarget>{};
    QTest::newRow("defaults and checks")
        << QJsonObject{{"targets",
                        QJsonArray{
                            QJsonObject{{"id", "a"}, {"host", "h1"}},
                            QJsonObject{{"id", "b"}, {"host", "h2"}, {"sni", "s"}, {"port", 8443}},
                            QJsonObject{{"id", ""}, {"host", "h3"}},
                            QJsonObject{{"id", "c"}, {"host", "h4"}, {"sni", ""}},
                            QJsonObject{{"id", "d"}, {"host", "h5"}, {"port", 0}},
                            QJsonObject{{"id", "e"}, {"host", "h6"}, {"port", 65536}},
                            QJsonObject{{"id", "f"}, {"host", "h7"}, {"port", 65535}},
                            "not an object"}}}
        << std::vector<ProbeTarget>{
               {"a", "h1", "h1", 443}, {"b", "h2", "s", 8443}, {"f", "h7", "h7", 65535}};
  }
  void targetsThatCount() {
    QFETCH(QJsonObject, probe);
    QFETCH(std::vector<ProbeTarget>, targets);
    QCOMPARE(app::probeTargets(probe), targets);
  }

  void measuresTlsHandshakes() {
    QSslServer tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(kCert));
    config.setPrivateKey(QSslKey(kKey, QSsl::Ec));
    tls.setSslConfiguration(config);
    QVERIFY(tls.listen(QHostAddress::LocalHost));
    if (!servesHandshakes(tls)) {
      QSKIP("the TLS backend (Schannel under Wine) cannot serve the local peer's certificate");
    }

    ProbeRun run;
    run.start({{"targets", QJsonArray{target("tls", tls.serverPort())}}}, kNow, false);
    const QJsonArray res = run.report().value("res").toArray();
    QCOMPARE(res.size(), 1);
    QVERIFY(res[0].toObject().value("tcp").isDouble());
    QVERIFY(res[0].toObject().value("tls").isDouble());
  }

  void measuresConnectsThenReportsOncePerInterval() {
    QTcpServer plain;  // accepts and closes: TCP works, TLS does not
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    connect(&plain, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* s = plain.nextPendingConnection()) s->close();
    });
    QTcpServer gone;
    QVERIFY(gone.listen(QHostAddress::LocalHost));
    const quint16 refused = gone.serverPort();
    gone.close();

    ProbeRun run;
    const QJsonObject probe{
        {"every", 3600},
        {"targets", QJsonArray{target("tcp", plain.serverPort()), target("none", refused)}}};
    run.start(probe, kNow, false);
    QCOMPARE(run.settings.integer("probeAt"), kNow);  // noted before measuring
    const QJsonObject report = run.report();
    QCOMPARE(report.value("os").toString(), "windows");
    const QJsonArray res = report.value("res").toArray();
    QCOMPARE(res.size(), 2);
    QCOMPARE(res[0].toObject().value("id").toString(), "tcp");
    QVERIFY(res[0].toObject().value("tcp").isDouble());
    QVERIFY(res[0].toObject().value("tls").isNull());
    QCOMPARE(res[1].toObject(),
             QJsonObject({{"id", "none"}, {"tcp", QJsonValue::Null}, {"tls", QJsonValue::Null}}));

    // within the interval, or while the tunnel is on: nothing runs
    run.start(probe, kNow + 3599, false);
    run.start(probe, kNow + 3600, true);
    QTest::qWait(200);
    QCOMPARE(run.server.count("/vb/api/probe"), 1);
    QCOMPARE(run.settings.integer("probeAt"), kNow);
    QVERIFY(app::probeDue(probe, run.settings, kNow + 3600, false));
    // 6 hours by default
    QVERIFY(!app::probeDue(QJsonObject(), run.settings, kNow + 21599, false));
    QVERIFY(app::probeDue(QJsonObject(), run.settings, kNow + 21600, false));
  }
};

QTEST_GUILESS_MAIN(LatencyProbeTest)
#include "latency_probe_test.moc"
