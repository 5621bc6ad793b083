/*
 * Checks the status helpers through data tables and the Tunnel's threading against a fake bridge
 * library loaded from FAKE_ZERV_PATH. The fake is steered through files in a temporary directory
 * named by an environment variable: tests write files such as on_error, stats or the gate files,
 * and read back call records such as calls and on_conf. Counters exported by the fake library are
 * read by resolving symbols, which lets tests check that texts were given back and how many reads
 * reached the bridge.
 */
#include "app/model/tunnel.h"

#include <QFile>
#include <QLibrary>
#include <QTemporaryDir>
#include <QtTest>

using app::Link;
using app::TunnelStatus;

// Registers the types so QTest data tables can hold them as columns.
Q_DECLARE_METATYPE(TunnelStatus)
Q_DECLARE_METATYPE(Link)

namespace {

// A fixed now for the fake clock and for the parse and link checks, so ages come out exact.
constexpr qint64 kNow = 1'700'000'000;

// A status as the parser gives it for an up tunnel in the default mode; rows then set only the
// fields that differ.
TunnelStatus onStatus(std::optional<qint64> hs, qint64 since) {
  TunnelStatus s;
  s.on = true;
  s.mode = "zerv";
  s.since = since;
  s.hs = hs;
  return s;
}

}  // namespace

class TunnelTest : public QObject {
  Q_OBJECT
  QTemporaryDir script_;
  // The fake clock stands still at kNow, so connect times are exactly kNow.
  base::FakeClock clock_{base::fromUnixSeconds(kNow)};

  void writeScript(const QString& name, const QByteArray& text) {
    QFile file(script_.filePath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QByteArray readScript(const QString& name) {
    QFile file(script_.filePath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  // Resolves an exported counter from the fake library; -1 means the symbol is missing, which
  // fails any count comparison.
  static long fakeCounter(const char* name) {
    auto fn = reinterpret_cast<long (*)()>(QLibrary::resolve(FAKE_ZERV_PATH, name));
    return fn ? fn() : -1;
  }
  static long liveTexts() { return fakeCounter("fakeZervLiveTexts"); }
  static long fakeGets() { return fakeCounter("fakeZervGets"); }

 private slots:
  // Set once before any Tunnel loads the fake, so every test sees the same directory.
  void initTestCase() { qputenv("VELTRANO_FAKE_ZERV_DIR", script_.path().toUtf8()); }
  // calls is removed too, so readScript("calls") reflects only the current test's bridge calls.
  void init() {
    for (const char* name : {"on_error", "on_gate", "get_gate", "stats", "calls"}) {
      QFile::remove(script_.filePath(name));
    }
  }

  void statisticsTextBecomesStatus_data() {
    QTest::addColumn<QString>("stats");
    QTest::addColumn<QString>("error");
    QTest::addColumn<TunnelStatus>("expected");
    TunnelStatus off;
    off.err = "служба не отвечает";
    QTest::newRow("off with the bridge's message") << ""
                                                   << "служба не отвечает" << off;
    QTest::newRow("off without a message") << ""
                                           << "" << TunnelStatus{};

    // kNow - (kNow - 40) is the age 40 of the second, newer handshake; the first, 500 s old,
    // loses.
    TunnelStatus two = onStatus(kNow - (kNow - 40), 100);
    two.rx = 300;
    two.tx = 70;
    // 51821 comes from the last endpoint line.
    two.port = "51821";
    QTest::newRow("two peers: sums, newest handshake, last endpoint")
        << QString(
               "public_key=aa\nendpoint=10.0.0.1:51820\nrx_bytes=100\ntx_bytes=50\n"
               "last_handshake_time_sec=%1\npublic_key=bb\nendpoint=10.0.0.2:51821\n"
               "rx_bytes=200\ntx_bytes=20\nlast_handshake_time_sec=%2\n")
               .arg(kNow - 500)
               .arg(kNow - 40)
        << "" << two;

    TunnelStatus v6 = onStatus(std::nullopt, 100);
    v6.port = "443";
    // rx_bytes=x counts 0, and with no handshake line hs stays unset.
    QTest::newRow("IPv6 endpoint") << "endpoint=[2001:db8::1]:443\nrx_bytes=x\n"
                                   << "" << v6;

    TunnelStatus fb2 = onStatus(7, 100);
    fb2.mode = "fb2";
    QTest::newRow("fallback lines")
        << QString("mode=fb2\nlast_handshake_time_sec=%1\n").arg(kNow - 7) << "" << fb2;
    TunnelStatus fb = onStatus(std::nullopt, 100);
    fb.mode = "fb";
    // A line without '=' is skipped, and the error text is dropped because the stats are
    // non-empty.
    QTest::newRow("mode fb, handshake 0 is none") << "mode=fb\nlast_handshake_time_sec=0\nno line"
                                                  << "ignored while on" << fb;
  }
  void statisticsTextBecomesStatus() {
    QFETCH(QString, stats);
    QFETCH(QString, error);
    QFETCH(TunnelStatus, expected);
    QCOMPARE(app::parseTunnelStatus(stats, error, 100, kNow), expected);
  }

  void linkAtItsBoundaries_data() {
    QTest::addColumn<TunnelStatus>("status");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<Link>("link");
    QTest::newRow("off") << TunnelStatus{} << false << Link::off;
    QTest::newRow("off, busy") << TunnelStatus{} << true << Link::connecting;
    QTest::newRow("hs 179") << onStatus(179, kNow - 300) << false << Link::on;
    // 60 s after connecting still shows connecting; at 61 s the link is stuck, even when busy, as
    // the last row shows.
    QTest::newRow("hs 180, 60 s") << onStatus(180, kNow - 60) << false << Link::connecting;
    QTest::newRow("hs 180, 61 s") << onStatus(180, kNow - 61) << false << Link::stuck;
    QTest::newRow("no hs, 60 s") << onStatus(std::nullopt, kNow - 60) << false << Link::connecting;
    QTest::newRow("no hs, 61 s, busy") << onStatus(std::nullopt, kNow - 61) << true << Link::stuck;
  }
  void linkAtItsBoundaries() {
    QFETCH(TunnelStatus, status);
    QFETCH(bool, busy);
    QFETCH(Link, link);
    QCOMPARE(app::linkState(status, busy, kNow), link);
  }

  void endpointPortSubstitution_data() {
    QTest::addColumn<QString>("conf");
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("expected");
    const QString conf =
        "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = vpn.example:51820\nX = 1\n";
    // Only the port digits change; the rest of the text stays byte for byte.
    QTest::newRow("replaced")
        << conf << "40000"
        << "[Interface]\nPrivateKey = k\n[Peer]\nEndpoint = vpn.example:40000\nX = 1\n";
    QTest::newRow("no remembered port") << conf << "" << conf;
    // The key match is case-sensitive, so a lower-case key is left alone.
    QTest::newRow("lower-case key") << "endpoint = h:1\n"
                                    << "2"
                                    << "endpoint = h:1\n";
    // Greedy \S+ takes the colons of an IPv6 literal into the prefix, and only the first matching
    // line changes.
    QTest::newRow("IPv6, first match only") << "Endpoint=[2001:db8::1]:51820\nEndpoint = h:5\n"
                                            << "7"
                                            << "Endpoint=[2001:db8::1]:7\nEndpoint = h:5\n";
    // Without digits after the colon nothing matches.
    QTest::newRow("no port digits") << "Endpoint = h:\n"
                                    << "7"
                                    << "Endpoint = h:\n";
  }
  void endpointPortSubstitution() {
    QFETCH(QString, conf);
    QFETCH(QString, port);
    QFETCH(QString, expected);
    QCOMPARE(app::withEndpointPort(conf, port), expected);
  }

  void fallbackHint_data() {
    QTest::addColumn<QString>("fb");
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("expected");
    // Member order z, a is kept and hint goes last; non-ASCII text survives the round trip.
    QTest::newRow("added last, order kept") << R"({"z":1,"a":"б"})"
                                            << "fb" << QByteArray(R"({"z":1,"a":"б","hint":"fb"})");
    QTest::newRow("replaced in place") << R"({"hint":"x","a":1})"
                                       << "fb" << QByteArray(R"({"hint":"fb","a":1})");
    QTest::newRow("empty stays empty") << ""
                                       << "fb" << QByteArray();
    // Without the fb hint the input is passed on byte for byte, spaces included.
    QTest::newRow("other hint: unchanged") << R"({ "z" : 1 })"
                                           << "" << QByteArray(R"({ "z" : 1 })");
  }
  void fallbackHint() {
    QFETCH(QString, fb);
    QFETCH(QString, hint);
    QFETCH(QByteArray, expected);
    QCOMPARE(app::fallbackWithHint(fb, hint).value(), expected);
    // A JSON array is valid JSON but not an object, so it is refused.
    QVERIFY(!app::fallbackWithHint("[1]", "fb").has_value());
  }

  void connectsThroughTheBridgeAndReadsStatus() {
    // One connect, read and disconnect through the fake: the connect time comes from the fake
    // clock, the three inputs reach the bridge as UTF-8 with the hint added, and the status since
    // equals that connect time.
    app::Tunnel tunnel(FAKE_ZERV_PATH, clock_);
    QObject context;
    std::optional<std::expected<void, app::ConnectFailure>> connected;
    tunnel.connectTunnel("conf-ü", "1,2", R"({"a":1})", "fb", &context,
                         [&](auto r) { connected = r; });
    QVERIFY(QTest::qWaitFor([&] { return connected.has_value(); }));
    QVERIFY(connected->has_value());
    QCOMPARE(tunnel.connectTime(), kNow);
    QCOMPARE(readScript("on_conf"), QString("conf-ü").toUtf8());
    QCOMPARE(readScript("on_ports"), "1,2");
    QCOMPARE(readScript("on_fb"), R"({"a":1,"hint":"fb"})");

    // stats is the text the fake returns from the next read.
    writeScript("stats", "endpoint=1.2.3.4:51820\nrx_bytes=5\n");
    std::optional<std::expected<TunnelStatus, QString>> status;
    tunnel.readStatus(&context, [&](auto r) { status = r; });
    QVERIFY(QTest::qWaitFor([&] { return status.has_value(); }));
    QVERIFY(status->has_value());
    QVERIFY((*status)->on);
    QCOMPARE((*status)->rx, 5);
    QCOMPARE((*status)->since, kNow);

    bool off = false;
    tunnel.disconnectTunnel(&context, [&] { off = true; });
    QVERIFY(QTest::qWaitFor([&] { return off; }));
    QCOMPARE(tunnel.connectTime(), 0);
    QCOMPARE(readScript("calls"), "on\noff\n");
    QCOMPARE(liveTexts(), 0);  // every returned text was given back
  }

  void connectFailureCarriesTheBridgesMessage() {
    app::Tunnel tunnel(FAKE_ZERV_PATH, clock_);
    // on_error makes the fake's on call answer with this text, which Tunnel treats as the bridge's
    // own message.
    writeScript("on_error", "служба не запустилась");
    QObject context;
    std::optional<std::expected<void, app::ConnectFailure>> connected;
    tunnel.connectTunnel("c", "", "", "", &context, [&](auto r) { connected = r; });
    QVERIFY(QTest::qWaitFor([&] { return connected.has_value(); }));
    QCOMPARE(connected->error().message, "служба не запустилась");
    QVERIFY(!connected->error().beforeBridge);  // the status shows it
    QCOMPARE(tunnel.connectTime(), 0);

    // The following read reports the tunnel off with the same message as err, which is why
    // beforeBridge is false.
    std::optional<std::expected<TunnelStatus, QString>> status;
    tunnel.readStatus(&context, [&](auto r) { status = r; });
    QVERIFY(QTest::qWaitFor([&] { return status.has_value(); }));
    QVERIFY(!(*status)->on);
    QCOMPARE((*status)->err, "служба не запустилась");
  }

  void aLongConnectDoesNotHoldUpStatusReads() {
    app::Tunnel tunnel(FAKE_ZERV_PATH, clock_);
    // on_gate holds the fake's on call until the file is removed.
    writeScript("on_gate", "");
    const auto openGate = [&] { QFile::remove(script_.filePath("on_gate")); };
    const auto atTheEnd = qScopeGuard(openGate);  // a failed check must not leave calls waiting
    QObject context;
    bool connected = false;
    tunnel.connectTunnel("c", "", "", "", &context, [&](auto) { connected = true; });
    int reads = 0;
    // All kStatusReads reads must finish while the connect is still held, which works only because
    // reads use their own pool.
    for (int i = 0; i < app::Tunnel::kStatusReads; ++i) {
      tunnel.readStatus(&context, [&](auto) { ++reads; });
    }
    QVERIFY(QTest::qWaitFor([&] { return reads == app::Tunnel::kStatusReads; }));
    QVERIFY(!connected);  // still held by the gate
    openGate();
    QVERIFY(QTest::qWaitFor([&] { return connected; }));
  }

  // A service that cannot start holds every status read for its whole start plan: the polls of
  // those seconds are skipped instead of queued, and connect and disconnect do not wait for them.
  void statusReadsThatHangAreCappedAndCommandsGoOn() {
    // 20 polls while get_gate holds every read: only kStatusReads reach the fake, and the rest
    // return without callbacks.
    app::Tunnel tunnel(FAKE_ZERV_PATH, clock_);
    writeScript("get_gate", "");
    const auto openGate = [&] { QFile::remove(script_.filePath("get_gate")); };
    const auto atTheEnd = qScopeGuard(openGate);  // a failed check must not leave calls waiting
    const long getsBefore = fakeGets();
    QObject context;
    int reads = 0;
    for (int second = 0; second < 20; ++second) {
      tunnel.readStatus(&context, [&](auto) { ++reads; });
    }
    // Waits until exactly the capped number of reads are inside the fake.
    QVERIFY(QTest::qWaitFor([&] { return fakeGets() - getsBefore == app::Tunnel::kStatusReads; }));

    bool connected = false, off = false;
    // Connect and disconnect complete while every status worker is blocked.
    tunnel.connectTunnel("c", "", "", "", &context, [&](auto) { connected = true; });
    QVERIFY(QTest::qWaitFor([&] { return connected; }));
    tunnel.disconnectTunnel(&context, [&] { off = true; });
    QVERIFY(QTest::qWaitFor([&] { return off; }));
    QCOMPARE(fakeGets() - getsBefore, app::Tunnel::kStatusReads);  // the rest were skipped

    openGate();
    // Only the admitted reads call back; the 17 skipped ones never do.
    QVERIFY(QTest::qWaitFor([&] { return reads == app::Tunnel::kStatusReads; }));
    // the places are free again once the reads are done
    QVERIFY(QTest::qWaitFor([&] {
      // New reads are issued inside the wait loop until one is admitted, which shows that the
      // finished reads gave their places back.
      tunnel.readStatus(&context, [&](auto) { ++reads; });
      return reads > app::Tunnel::kStatusReads;
    }));
  }

  // The status never carries these, so the caller must show them.
  void failuresBeforeTheBridgeAreMarked_data() {
    QTest::addColumn<QString>("library");
    QTest::addColumn<QString>("fb");
    QTest::addColumn<QString>("message");
    // A missing library fails the bridge call itself; a damaged description fails before the call.
    QTest::newRow("no bridge library") << "/nonexistent/libzerv.so"
                                       << ""
                                       << "не загрузить библиотеку моста";
    QTest::newRow("damaged fallback description") << FAKE_ZERV_PATH << "[1]"
                                                  << "описание резервного канала повреждено";
  }
  void failuresBeforeTheBridgeAreMarked() {
    QFETCH(QString, library);
    QFETCH(QString, fb);
    QFETCH(QString, message);
    app::Tunnel tunnel(library, clock_);
    QObject context;
    std::optional<std::expected<void, app::ConnectFailure>> connected;
    std::optional<std::expected<TunnelStatus, QString>> status;
    // The status read is started too and both must finish; the status value itself is not checked.
    tunnel.connectTunnel("c", "", fb, "fb", &context, [&](auto r) { connected = r; });
    tunnel.readStatus(&context, [&](auto r) { status = r; });
    QVERIFY(QTest::qWaitFor([&] { return connected && status; }));
    // startsWith allows the message to carry more text after it; the full message is printed on
    // failure.
    QVERIFY2(connected->error().message.startsWith(message),
             qPrintable(connected->error().message));
    QVERIFY(connected->error().beforeBridge);
    QVERIFY(readScript("calls").isEmpty());  // the bridge was not called
  }
};

QTEST_GUILESS_MAIN(TunnelTest)
#include "tunnel_test.moc"
