// The connectivity check on loopback: a name looked up and a 204 fetched, timed; a failed lookup,
// a refused connection and a silent server read as no internet.
#include "app/model/internet_probe.h"

#include <QTcpServer>
#include <QtTest>

#include "app/model/testing/test_server.h"

using app::InternetAnswer;
using app::NetworkProbe;
using app::testing::TestServer;

namespace {

std::optional<std::optional<InternetAnswer>> runProbe(const NetworkProbe::Options& options) {
  NetworkProbe probe(options);
  QObject context;
  std::optional<std::optional<InternetAnswer>> result;
  probe.run(&context, [&](std::optional<InternetAnswer> answer) { result = answer; });
  (void)QTest::qWaitFor([&] { return result.has_value(); }, 10000);
  return result;
}

}  // namespace

class InternetProbeTest : public QObject {
  Q_OBJECT

 private slots:
  void answersAndFailures() {
    TestServer server;
    server.on("GET", "/generate_204", [](const TestServer::Request&) {
      return TestServer::Response{204, {}, TestServer::Response::Kind::answer};
    });
    const QUrl url(server.base() + QStringLiteral("/generate_204"));

    auto answer = runProbe({QStringLiteral("localhost"), url});
    QVERIFY(answer && *answer);
    QCOMPARE((*answer)->status, 204);
    QVERIFY((*answer)->elapsedMs >= 0 && (*answer)->elapsedMs < 3000);

    answer = runProbe({QStringLiteral("no-such-name.invalid"), url});
    QVERIFY(answer && !*answer);

    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const QUrl refused(QStringLiteral("http://127.0.0.1:%1/generate_204").arg(closed.serverPort()));
    closed.close();
    answer = runProbe({QStringLiteral("localhost"), refused});
    QVERIFY(answer && !*answer);

    server.on("GET", "/generate_204",
              [](const TestServer::Request&) { return TestServer::Response::hang(); });
    answer = runProbe({QStringLiteral("localhost"), url, 6000, 300});
    QVERIFY(answer && !*answer);
  }
};

QTEST_MAIN(InternetProbeTest)
#include "internet_probe_test.moc"
