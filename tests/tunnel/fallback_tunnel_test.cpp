/*
 * Runs the fallback tunnel end to end in the lab. Each test enters the client namespace and builds
 * an engine whose check URL is the far side's. It brings up the fallback from a description and
 * checks routes, DNS, traffic and the peer's log, and, where it goes down, that the client keeps
 * no trace of it. The fixture skips without the private root and starts the lab and the far side
 * before each test. The far side's nft counters show which server ports the client's packets
 * reached.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/child_process_linux.h"
#include "tests/support/private_root.h"
#include "tests/tunnel/fallback_side_linux.h"
#include "tests/tunnel/lab_linux.h"
#include "tunnel/check_http.h"
#include "tunnel/deps.h"
#include "tunnel/engine.h"

namespace {

using namespace std::chrono_literals;

constexpr int kWireGuardPort = 51822;  // the lab's peer; the fallback tunnel never uses it

std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

struct FallbackTunnel : ::testing::Test {
  void SetUp() override {
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    ASSERT_TRUE(lab.start(kWireGuardPort)) << lab.why();
    ASSERT_TRUE(far.start()) << far.why();
  }

  // Each call builds a separate engine with the platform's dependencies; only the check URL is
  // replaced.
  std::unique_ptr<tunnel::Api> engine() const {
    tunnel::Deps deps = tunnel::platformDeps();
    deps.checkUrl = tunnel::parseCheckUrl(far.checkUrl()).value();
    return tunnel::createEngine(std::move(deps));
  }

  // Nothing of a fallback tunnel is left in the client.
  void expectNothingLeft() const {
    // inClient is true when the command succeeds, so this expects the veltrano-tcp link to be
    // gone.
    EXPECT_FALSE(lab.inClient("ip link show veltrano-tcp >/dev/null 2>&1"));
    std::string routes = lab.clientOut("ip -4 route show");
    EXPECT_FALSE(contains(routes, "veltrano")) << routes;
    EXPECT_FALSE(contains(routes, lab::kEndpoint)) << routes;
    // An empty table list means every nft table the tunnel added has been removed.
    EXPECT_EQ(lab.clientOut("nft list tables"), "");
  }

  // A page, a name resolved by the far side's name server over XUDP, UDP datagrams echoed intact.
  void expectPageNameAndDatagrams() const {
    EXPECT_TRUE(
        contains(lab.clientOut(std::string("curl -s --max-time 10 http://") + lab::kFarAddr + "/"),
                 "veltrano lab far side"));
    EXPECT_TRUE(
        contains(lab.clientOut(std::string("getent ahostsv4 ") + lab::kFarName), lab::kFarAddr));
    EXPECT_TRUE(lab.inClient(std::string(VELTRANO_REALITY_PEER_DIR) + "/peer-echo -probe " +
                             lab::kUdpEcho + " -n 20 >/dev/null"));
  }

  // 100 MB each way through the channel.
  void expectBulkBothWays() const {
    // The iperf3 server binds the far address, so the client's traffic has to cross the tunnel.
    // Its PID is ended at the close of the helper.
    int iperf = lab.spawnInServer({"iperf3", "-s", "-B", lab::kFarAddr});
    ASSERT_GT(iperf, 0);
    // Waits for iperf3's default port 5201 to listen before the clients connect.
    EXPECT_TRUE(lab::eventually([&] { return lab.inServer("sh -c 'ss -ltn | grep -q :5201'"); }));
    EXPECT_TRUE(lab.inClient(std::string("iperf3 -c ") + lab::kFarAddr + " -n 100M >/dev/null"));
    // -R reverses the direction, so the second run sends 100 MB from the server to the client.
    EXPECT_TRUE(lab.inClient(std::string("iperf3 -c ") + lab::kFarAddr + " -n 100M -R >/dev/null"));
    tests::end(iperf);
  }

  lab::Lab lab;
  lab::FallbackSide far{lab};
};

TEST_F(FallbackTunnel, CarriesTcpUdpAndNamesAndOnlyTheEntryConnectionCrossesInTheClear) {
  // Read before the tunnel goes up, so the last check can compare it with the file after down.
  const std::string resolvBefore = slurp("/etc/resolv.conf");
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  auto tunnel = engine();
  auto st = tunnel->upFallback(lab.conf(kWireGuardPort), far.description());
  ASSERT_TRUE(st) << st.error().text() << "\n" << far.peerLog();
  EXPECT_EQ(tunnel->mode().kind, tunnel::Kind::fallback);

  std::string routes = lab.clientOut("ip -4 route show");
  // The two /1 routes together cover all of IPv4 and are more specific than any default route,
  // which therefore stays unchanged.
  EXPECT_TRUE(contains(routes, "0.0.0.0/1 dev veltrano-tcp")) << routes;
  EXPECT_TRUE(contains(routes, "128.0.0.0/1 dev veltrano-tcp")) << routes;
  // The entry server's host route goes through the uplink gateway, so the tunnel's own connection
  // does not loop back into the tunnel.
  EXPECT_TRUE(contains(routes, std::string(lab::kEndpoint) + " via 192.0.2.1 dev vc0")) << routes;
  EXPECT_TRUE(contains(slurp("/etc/resolv.conf"), std::string("nameserver ") + lab::kFarAddr));
  EXPECT_TRUE(contains(lab.clientOut("ip -4 addr show dev veltrano-tcp"), "10.8.0.2/24"));
  EXPECT_EQ(tunnel->stats().substr(0, 8), "mode=fb\n");
  // the first probe goes at once
  EXPECT_TRUE(lab::eventually([&] { return lab::handshook(tunnel->stats()); }, 15s))
      << tunnel->stats();

  expectPageNameAndDatagrams();
  // 20 MB up and back inside an inner TLS session, which Vision copies directly both ways
  ASSERT_TRUE(lab.inClient("sh -c 'head -c 20000000 /dev/urandom > /run/fb-upload'"));
  EXPECT_TRUE(
      lab.inClient(std::string("sh -c 'curl -sk --max-time 60 --data-binary @/run/fb-upload "
                               "https://") +
                   lab::kHttpsSite + "/ -o /run/fb-echoed && cmp /run/fb-upload /run/fb-echoed'"));
  // The peer's log must show authentication, the Vision flow, direct copying and XUDP.
  std::string log = far.peerLog();
  EXPECT_TRUE(contains(log, "result=authenticated")) << log;
  EXPECT_TRUE(contains(log, "flow=xtls-rprx-vision")) << log;
  EXPECT_TRUE(contains(log, "direct:true")) << log;
  EXPECT_TRUE(contains(log, "xudp=new")) << log;

  expectBulkBothWays();

  // the kill switch: nothing past the tunnel, not even to the uplink's own gateway
  lab.inClient("bash -c 'echo x > /dev/udp/192.0.2.1/9999' 2>/dev/null");
  // With the kill switch on, even the uplink's gateway is unreachable.
  EXPECT_FALSE(lab.inClient("ping -c1 -W1 192.0.2.1 >/dev/null"));
  // Entry packets show the channel crossed the uplink. Zero stray packets show the datagram and
  // ping above never left it.
  EXPECT_GT(far.entryPackets(), 0);
  EXPECT_EQ(far.strayPackets(), 0);

  tunnel->down();
  EXPECT_EQ(tunnel->stats(), "");
  expectNothingLeft();
  EXPECT_EQ(slurp("/etc/resolv.conf"), resolvBefore);
}

// The alternative path: VLESS in XHTTP requests on one HTTP/2 connection inside REALITY.
TEST_F(FallbackTunnel, CarriesNamesAndBulkOverXhttpAndOnlyTheAlternativePortCrossesInTheClear) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  auto tunnel = engine();
  auto st = tunnel->upFallback(lab.conf(kWireGuardPort), far.altDescription());
  ASSERT_TRUE(st) << st.error().text() << "\n" << far.peerLog();
  // "mode=fb2" in stats marks the alternative path, where the first test expected "mode=fb".
  EXPECT_EQ(tunnel->stats().substr(0, 9), "mode=fb2\n");
  EXPECT_TRUE(lab::eventually([&] { return lab::handshook(tunnel->stats()); }, 15s))
      << tunnel->stats() << "\n"
      << far.peerLog();

  expectPageNameAndDatagrams();

  expectBulkBothWays();

  EXPECT_GT(far.altPackets(), 0);
  // No packet reaches the plain entry port; everything goes to the alternative port.
  EXPECT_EQ(far.entryPackets(), 0);
  EXPECT_EQ(far.strayPackets(), 0);
  tunnel->down();
  expectNothingLeft();

  // the peer writes a connection's line when it ends: one HTTP/2 connection carried every flow
  ASSERT_TRUE(lab::eventually([&] { return contains(far.peerLog(), "transport=xhttp"); }));
  std::string log = far.peerLog();
  // Finds the newline before the first "transport=xhttp" and takes that whole line. If no newline
  // comes before it, rfind gives npos, and npos + 1 is 0, the start of the log.
  std::string connection = log.substr(log.rfind('\n', log.find("transport=xhttp")) + 1);
  connection = connection.substr(0, connection.find('\n'));
  EXPECT_TRUE(contains(connection, "result=authenticated")) << connection;
  EXPECT_TRUE(contains(connection, "http=h2")) << connection;
  // A second search, starting after the first hit, must find nothing: only one connection line
  // names the XHTTP transport.
  EXPECT_EQ(log.find("transport=xhttp", log.find("transport=xhttp") + 1), std::string::npos) << log;
  // The requests are HTTP/2 POSTs under kAltPath, in the stream-one mode without a flow.
  EXPECT_TRUE(contains(log, "xhttp=HTTP/2.0 method=POST path=/xh/")) << log;
  EXPECT_TRUE(contains(log, "mode=stream-one flow=none")) << log;
  EXPECT_FALSE(contains(log, "status=4")) << log;
}

TEST_F(FallbackTunnel, AWrongKeyOrShortIdMeetsTheRealSiteAndFailsWithNothingLeft) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  auto tunnel = engine();
  // One engine is reused for both cases, so each failed up must leave nothing behind for the next
  // attempt.
  for (auto wrong : {lab::FallbackSide::Wrong::key, lab::FallbackSide::Wrong::shortId}) {
    SCOPED_TRACE(wrong == lab::FallbackSide::Wrong::key ? "key" : "short id");
    auto st = tunnel->upFallback(lab.conf(kWireGuardPort), far.description(wrong));
    ASSERT_FALSE(st);
    // The error text must carry the fallback channel's prefix, and lastError must report the same
    // text.
    EXPECT_TRUE(contains(st.error().text(), "запасной канал: ")) << st.error().text();
    EXPECT_EQ(tunnel->lastError(), st.error().text());
    EXPECT_EQ(tunnel->mode().kind, tunnel::Kind::none);
    expectNothingLeft();
  }
  const std::string log = far.peerLog();
  // The peer logs each refusal with its reason: the wrong key shows as a session id that does not
  // open, and the wrong short id as not allowed.
  EXPECT_TRUE(contains(log, "reason=\"session id does not open")) << log;
  EXPECT_TRUE(contains(log, "reason=\"short id fedcba9876543210 not allowed")) << log;
}

}  // namespace
