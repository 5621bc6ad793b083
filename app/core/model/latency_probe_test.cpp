#include "app/core/model/latency_probe.h"

#include <QSslKey>
#include <QSslServer>
#include <QTemporaryDir>
#include <QtTest>

#include "app/core/model/settings_store.h"
#include "app/core/model/testing/test_server.h"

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

  void measuresHandshakesThenReportsOncePerInterval() {
    QSslServer tls;
    QSslConfiguration config = QSslConfiguration::defaultConfiguration();
    config.setLocalCertificate(QSslCertificate(kCert));
    config.setPrivateKey(QSslKey(kKey, QSsl::Ec));
    tls.setSslConfiguration(config);
    QVERIFY(tls.listen(QHostAddress::LocalHost));
    QTcpServer plain;  // accepts and closes: TCP works, TLS does not
    QVERIFY(plain.listen(QHostAddress::LocalHost));
    connect(&plain, &QTcpServer::newConnection, [&] {
      while (QTcpSocket* s = plain.nextPendingConnection()) s->close();
    });
    QTcpServer gone;
    QVERIFY(gone.listen(QHostAddress::LocalHost));
    const int refused = gone.serverPort();
    gone.close();

    TestServer server;
    QTemporaryDir dir;
    app::SettingsStore settings(dir.path());
    app::AccountTransport transport({{server.base(), server.base()}});
    const QJsonObject probe{
        {"every", 3600},
        {"targets",
         QJsonArray{QJsonObject{{"id", "tls"},
                                {"host", "127.0.0.1"},
                                {"sni", "probe.test"},
                                {"port", tls.serverPort()}},
                    QJsonObject{{"id", "tcp"}, {"host", "127.0.0.1"}, {"port", plain.serverPort()}},
                    QJsonObject{{"id", "none"}, {"host", "127.0.0.1"}, {"port", refused}}}}};
    QObject owner;
    app::LatencyProbe::start(probe, settings, app::AccountClient(transport, "t"), kNow, false,
                             &owner, 3000);
    QCOMPARE(settings.integer("probeAt"), kNow);  // noted before measuring
    QVERIFY(QTest::qWaitFor([&] { return server.count("/vb/api/probe") == 1; }, 10000));

    const QJsonObject report = server.requestsTo("/vb/api/probe").value(0).json();
    QCOMPARE(report.value("os").toString(), "windows");
    const QJsonArray res = report.value("res").toArray();
    QCOMPARE(res.size(), 3);
    QCOMPARE(res[0].toObject().value("id").toString(), "tls");
    QVERIFY(res[0].toObject().value("tcp").isDouble());
    QVERIFY(res[0].toObject().value("tls").isDouble());
    QCOMPARE(res[1].toObject().value("id").toString(), "tcp");
    QVERIFY(res[1].toObject().value("tcp").isDouble());
    QVERIFY(res[1].toObject().value("tls").isNull());
    QCOMPARE(res[2].toObject(),
             QJsonObject({{"id", "none"}, {"tcp", QJsonValue::Null}, {"tls", QJsonValue::Null}}));

    // within the interval, or while the tunnel is on: nothing runs
    app::LatencyProbe::start(probe, settings, app::AccountClient(transport, "t"), kNow + 3599,
                             false, &owner, 3000);
    app::LatencyProbe::start(probe, settings, app::AccountClient(transport, "t"), kNow + 3600, true,
                             &owner, 3000);
    QTest::qWait(200);
    QCOMPARE(server.count("/vb/api/probe"), 1);
    QCOMPARE(settings.integer("probeAt"), kNow);
    QVERIFY(app::probeDue(probe, settings, kNow + 3600, false));
    QVERIFY(!app::probeDue(QJsonObject(), settings, kNow + 21599, false));  // 6 hours by default
    QVERIFY(app::probeDue(QJsonObject(), settings, kNow + 21600, false));
  }
};

QTEST_GUILESS_MAIN(LatencyProbeTest)
#include "latency_probe_test.moc"
