#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/clock.h"
#include "base/stop.h"
#include "service/connect.h"
#include "service/guard.h"
#include "service/state.h"
#include "service/test_dir.h"
#include "tests/support/private_root.h"
#include "tests/tunnel/fallback_side_linux.h"
#include "tests/tunnel/lab_linux.h"
#include "tunnel/check_http.h"
#include "tunnel/deps.h"
#include "tunnel/engine.h"

namespace {

using namespace std::chrono_literals;

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

constexpr int kWireGuardPort = 51823;

// The guard on real tunnels, its time a fake clock: UDP blocked on the client's uplink, the
// entry server stopped, the fallback window run out.
struct FallbackGuard : ::testing::Test {
  void SetUp() override {
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    ASSERT_TRUE(lab.start(kWireGuardPort)) << lab.why();
    ASSERT_TRUE(far.start()) << far.why();
    clock.set(base::systemClock().now());
    tunnel::Deps deps = tunnel::platformDeps();
    deps.clock = &clock;
    deps.checkUrl = tunnel::parseCheckUrl(far.checkUrl()).value();
    // the probe's 20 s pace shortened, so its successes follow the fake clock's jumps
    deps.sleep = [](std::stop_token stop, std::chrono::milliseconds d) {
      return base::sleepFor(stop, d >= 20s ? std::chrono::milliseconds(100) : d);
    };
    engine = tunnel::createEngine(std::move(deps));
    statePath = dir.path() / "state.json";
  }

  void want(int64_t fallbackUntil) {
    service::save(statePath, service::State{true, lab.conf(kWireGuardPort), "", far.description(),
                                            fallbackUntil, false});
  }
  tunnel::Kind kind() { return engine->mode().kind; }
  // Runs the guard at its pace for up to `limit` of the fake clock's time, until it changes the
  // kind of tunnel. A single jump would read as the machine waking from sleep.
  void runGuard(service::Guard& guard, std::chrono::seconds limit) {
    const tunnel::Kind before = kind();
    for (std::chrono::seconds ran{0}; ran < limit && kind() == before;
         ran += service::Guard::kInterval) {
      clock.advance(service::Guard::kInterval);
      guard.step(clock.now());
    }
  }
  // The probe has succeeded since the clock last moved.
  bool probedNow() {
    return service::lastHandshake(engine->stats()) >=
           std::chrono::floor<std::chrono::seconds>(clock.now());
  }
  void blockUdpOnTheUplink() {
    ASSERT_TRUE(lab.inServer(
        "nft 'add table inet udpblock; add chain inet udpblock in { type filter hook prerouting "
        "priority -400; }; add rule inet udpblock in iifname \"vs0\" meta l4proto udp drop'"));
  }

  lab::Lab lab;
  lab::FallbackSide far{lab};
  base::FakeClock clock;
  std::unique_ptr<tunnel::Api> engine;
  service::testing::TestDir dir;
  std::filesystem::path statePath;
  base::StoppableMutex tunnelLock;
};

// The account's description offers the alternative path: the plain path is tried first, the
// alternative one when the plain port is blocked too, WireGuard when the entry server is gone.
TEST_F(FallbackGuard, MovesToTheFallbackWhenUdpIsBlockedThenToItsAlternativePathThenBackBanned) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  want(0);
  service::Guard guard(*engine, clock, tunnelLock, statePath);
  ASSERT_TRUE(engine->up(lab.conf(kWireGuardPort), {}));
  ASSERT_TRUE(lab::eventually([&] { return lab::handshook(engine->stats()); }));

  blockUdpOnTheUplink();
  runGuard(guard, 300s);  // the last handshake grows old
  ASSERT_EQ(kind(), tunnel::Kind::fallback) << engine->lastError();
  EXPECT_GT(service::load(statePath).fallbackUntil, base::unixSeconds(clock.now()));
  ASSERT_TRUE(lab::eventually([&] { return probedNow(); }, 15s)) << engine->stats();

  EXPECT_EQ(engine->stats().substr(0, 8), "mode=fb\n");
  EXPECT_FALSE(service::load(statePath).fallbackAlt);

  ASSERT_TRUE(far.blockPlainPort());
  runGuard(guard, 120s);
  ASSERT_EQ(kind(), tunnel::Kind::fallback) << engine->lastError();
  EXPECT_EQ(engine->stats().substr(0, 9), "mode=fb2\n");
  EXPECT_TRUE(service::load(statePath).fallbackAlt);
  EXPECT_NE(slurp(statePath).find("\"fb_alt\":true"), std::string::npos) << slurp(statePath);
  ASSERT_TRUE(lab::eventually([&] { return probedNow(); }, 15s)) << engine->stats();
  EXPECT_TRUE(lab::eventually([&] { return contains(far.peerLog(), "mode=stream-one"); }))
      << far.peerLog();

  far.stopPeer();
  runGuard(guard, 120s);
  EXPECT_EQ(kind(), tunnel::Kind::wireguard) << engine->lastError();
  service::State saved = service::load(statePath);
  EXPECT_EQ(saved.fallbackUntil, 0);
  EXPECT_FALSE(saved.fallbackAlt);
  // UDP is still blocked, but no fallback for ten minutes
  runGuard(guard, 590s);
  EXPECT_EQ(kind(), tunnel::Kind::wireguard);
  runGuard(guard, 60s);
  EXPECT_NE(kind(), tunnel::Kind::wireguard) << "the ban is over";
  engine->down();
}

TEST_F(FallbackGuard, GoesBackToWireGuardWhenTheWindowEnds) {
  lab::Enter client(lab.client());
  ASSERT_TRUE(client.ok());
  const int64_t windowEnd = base::unixSeconds(clock.now()) + service::kFallbackWindowSeconds;
  want(windowEnd);
  service::Guard guard(*engine, clock, tunnelLock, statePath);
  ASSERT_TRUE(engine->upFallback(lab.conf(kWireGuardPort), far.description()))
      << engine->lastError();
  ASSERT_TRUE(lab::eventually([&] { return probedNow(); }, 15s)) << engine->stats();

  clock.advance(std::chrono::seconds(service::kFallbackWindowSeconds - 60));
  ASSERT_TRUE(lab::eventually([&] { return probedNow(); }, 15s));
  guard.step(clock.now());
  EXPECT_EQ(kind(), tunnel::Kind::fallback) << "a working channel stays while its window lasts";

  clock.advance(61s);
  ASSERT_TRUE(lab::eventually([&] { return probedNow(); }, 15s));
  guard.step(clock.now());
  EXPECT_EQ(kind(), tunnel::Kind::wireguard) << engine->lastError();
  EXPECT_TRUE(lab::eventually([&] { return lab::handshook(engine->stats()); }));
  engine->down();
}

}  // namespace
