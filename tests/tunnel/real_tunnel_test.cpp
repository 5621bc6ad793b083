/*
 * Drives the tunnel engine directly from inside a lab client namespace, against the lab's
 * WireGuard peer. Each fixture test starts a fresh Lab on port 51821, or skips without root, and
 * enters the client namespace with lab::Enter before creating the engine. It then checks the
 * result through shell commands run in the namespaces and through the server's packet counters.
 * The tests cover routes, DNS and the kill switch and what is left after down, the block held
 * across a rebuild and failed up calls, port rotation under a fake clock, and moving to a better
 * uplink.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/private_root.h"
#include "tests/tunnel/lab_linux.h"
#include "tunnel/deps.h"
#include "tunnel/engine.h"

namespace {

using namespace std::chrono_literals;

// Reads the whole file; a file that cannot be opened gives an empty string.
std::string slurp(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool handshook(tunnel::Api& engine) {
  return lab::handshook(engine.stats());
}

struct RealTunnel : ::testing::Test {
  // GTEST_SKIP or a failed ASSERT here stops the test before its body runs.
  void SetUp() override {
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    ASSERT_TRUE(lab.start(51821)) << lab.why();
  }
  lab::Lab lab;
};

TEST_F(RealTunnel, CarriesTrafficHoldsTheKillSwitchAndLeavesNothingBehind) {
  // /etc/resolv.conf is not per namespace, so it is saved before up and must match exactly after
  // down.
  std::string resolvBefore = slurp("/etc/resolv.conf");
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  auto engine = tunnel::createEngine();
  auto st = engine->up(lab.conf(51821), {});
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(engine->lastError(), "");

  std::string routes = lab.clientOut("ip -4 route show");
  // The two /1 routes together cover all IPv4 ahead of the default route, while the endpoint keeps
  // a host route via vc0 for the encrypted packets.
  EXPECT_NE(routes.find("0.0.0.0/1 dev veltrano"), std::string::npos) << routes;
  EXPECT_NE(routes.find("128.0.0.0/1 dev veltrano"), std::string::npos) << routes;
  EXPECT_NE(routes.find(std::string(lab::kEndpoint) + " via 192.0.2.1 dev vc0"), std::string::npos)
      << routes;
  EXPECT_NE(slurp("/etc/resolv.conf").find(std::string("nameserver ") + lab::kDnsServer),
            std::string::npos);

  EXPECT_TRUE(lab.inClient(std::string("ping -c1 -W5 ") + lab::kPeerTunnelAddr + " >/dev/null"));
  EXPECT_TRUE(lab::eventually([&] { return handshook(*engine); })) << engine->stats();

  // outside the tunnel nothing leaves; DNS only to the configured server
  lab.inClient("bash -c 'echo x > /dev/udp/192.0.2.1/9999' 2>/dev/null");
  lab.inClient("bash -c 'echo x > /dev/udp/10.8.0.99/53' 2>/dev/null");
  // The allowed query goes last: once dnsOk reads 1, the earlier sends would have been counted too
  // if they had leaked.
  lab.inClient(std::string("bash -c 'echo x > /dev/udp/") + lab::kDnsServer + "/53' 2>/dev/null");
  // While the tunnel is up, even the gateway on the local link must not answer in the clear.
  EXPECT_FALSE(lab.inClient("ping -c1 -W1 192.0.2.1 >/dev/null"));
  EXPECT_TRUE(lab::eventually([&] { return lab.counter("dnsOk") == 1; })) << lab.counter("dnsOk");
  EXPECT_EQ(lab.counter("stray"), 0);
  EXPECT_EQ(lab.counter("dnsBad"), 0);
  EXPECT_EQ(lab.counter("clear"), 0);

  engine->down();
  EXPECT_EQ(engine->stats(), "");
  EXPECT_FALSE(lab.inClient("ip link show veltrano >/dev/null 2>&1"));
  routes = lab.clientOut("ip -4 route show");
  EXPECT_EQ(routes.find("veltrano"), std::string::npos) << routes;
  EXPECT_EQ(routes.find(lab::kEndpoint), std::string::npos) << routes;
  EXPECT_EQ(lab.clientOut("nft list tables"), "");
  EXPECT_EQ(slurp("/etc/resolv.conf"), resolvBefore);
  // After down the same send must reach the server, so stray goes to 1, which shows the block is
  // gone.
  lab.inClient("bash -c 'echo x > /dev/udp/192.0.2.1/9999'");
  EXPECT_TRUE(lab::eventually([&] { return lab.counter("stray") == 1; }));
  EXPECT_TRUE(lab.inClient("ping -c1 -W2 192.0.2.1 >/dev/null"));
}

// A program that keeps trying to reach the uplink's gateway in the clear, from the client.
class ClearSender {
 public:
  explicit ClearSender(const std::string& netns)
      : thread_([netns](std::stop_token stop) {
          lab::Enter in(netns);
          int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(9999);
          inet_pton(AF_INET, "192.0.2.1", &to.sin_addr);
          while (!stop.stop_requested()) {
            (void)sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(200us);
          }
          close(fd);
        }) {}

 private:
  // The jthread destructor requests a stop and joins, so leaving a ClearSender's scope ends the
  // sending.
  std::jthread thread_;
};

TEST_F(RealTunnel, TheKillSwitchHoldsAcrossARebuildAndFailedAttempts) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  auto engine = tunnel::createEngine();
  ASSERT_TRUE(engine->up(lab.conf(51821), {}));
  ASSERT_TRUE(lab::eventually([&] { return handshook(*engine); })) << engine->stats();

  // another configuration whose endpoint never answers, then attempts that fail
  std::string silent = lab.conf(51821);
  silent.replace(silent.find(lab::kEndpoint), std::string(lab::kEndpoint).size(), "198.51.100.9");
  const long wireguardBefore = lab.counter("wireguard");
  {
    ClearSender sender(lab.client());
    ASSERT_TRUE(engine->up(silent, {}));
    // the new tunnel's handshakes are what crosses
    EXPECT_TRUE(lab::eventually([&] { return lab.counter("wireguard") > wireguardBefore; }));
    // Both up calls must fail, one with a bare section and one with an unparsable key, while stray
    // and clear stay at 0 the whole time.
    EXPECT_FALSE(engine->up("[Interface]\n", {}));
    EXPECT_FALSE(engine->up(silent + "PresharedKey = x\n", {}));
    std::this_thread::sleep_for(300ms);  // the sender goes on against the held block
  }
  EXPECT_EQ(lab.counter("stray"), 0);
  EXPECT_EQ(lab.counter("clear"), 0);
  engine->down();
  EXPECT_EQ(lab.clientOut("nft list tables"), "");
}

TEST_F(RealTunnel, RotatesToThePortThePeerListensOn) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  base::FakeClock clock;
  tunnel::Deps deps = tunnel::platformDeps();
  deps.clock = &clock;
  deps.rotateEvery = 50ms;
  auto engine = tunnel::createEngine(std::move(deps));
  // the configuration names 51820; the peer listens only on 51821
  ASSERT_TRUE(engine->up(lab.conf(51820), {"51820", "51821"}));
  EXPECT_FALSE(lab::eventually([&] { return handshook(*engine); }, 1s));
  clock.advance(16s);
  EXPECT_TRUE(lab::eventually([&] { return handshook(*engine); })) << engine->stats();
  // the peer may answer from another of its addresses; the port is what rotated
  std::string stats = engine->stats();
  size_t endpoint = stats.find("endpoint=");
  ASSERT_NE(endpoint, std::string::npos) << stats;
  EXPECT_EQ(stats.substr(stats.find('\n', endpoint) - 6, 6), ":51821") << stats;
  EXPECT_TRUE(lab.inClient(std::string("ping -c1 -W5 ") + lab::kPeerTunnelAddr + " >/dev/null"));
}

TEST_F(RealTunnel, FollowsABetterUplink) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  tunnel::Deps deps = tunnel::platformDeps();
  deps.followEvery = 100ms;
  auto engine = tunnel::createEngine(std::move(deps));
  ASSERT_TRUE(engine->up(lab.conf(51821), {}));
  ASSERT_TRUE(lab.inClient(std::string("ping -c1 -W5 ") + lab::kPeerTunnelAddr + " >/dev/null"));

  ASSERT_TRUE(lab.addBetterUplink());
  // After addBetterUplink the engine must move the endpoint's host route to vc1, via 192.0.3.1.
  EXPECT_TRUE(lab::eventually([&] {
    return lab.clientOut(std::string("ip -4 route show ") + lab::kEndpoint)
               .find("via 192.0.3.1 dev vc1") != std::string::npos;
  })) << lab.clientOut("ip -4 route show");
  EXPECT_TRUE(lab.inClient(std::string("ping -c1 -W5 ") + lab::kPeerTunnelAddr + " >/dev/null"));
  engine->down();
  EXPECT_EQ(lab.clientOut("ip -4 route show").find(lab::kEndpoint), std::string::npos);
}

}  // namespace
