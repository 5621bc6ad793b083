/*
 * Tests peerOf's parsing, Rotation::tick's timing rules step by step on fixed time points, and
 * watch's background task, driven by a fake clock and a fake device.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tunnel/engine_fakes.h"
#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

using std::chrono::seconds;

// A bracketed IPv6 endpoint loses its brackets. An endpoint without a host:port form leaves host
// and port empty, while the key is still read.
TEST(Rotate, PeerOfReadsTheLastKeyAndEndpoint) {
  struct Case {
    std::string settings;
    PeerInfo want;
  } cases[] = {
      {"public_key=aa\nendpoint=1.2.3.4:5\npublic_key=bb\nendpoint=5.6.7.8:51820\n",
       {"bb", "5.6.7.8", "51820"}},
      {"public_key=aa\nendpoint=[2001:db8::1]:443\n", {"aa", "2001:db8::1", "443"}},
      {"public_key=aa\nendpoint=nonsense\n", {"aa", "", ""}},
      {"", {"", "", ""}},
  };
  for (const Case& c : cases) {
    PeerInfo got = peerOf(c.settings);
    EXPECT_EQ(got.publicKey, c.want.publicKey) << c.settings;
    EXPECT_EQ(got.host, c.want.host) << c.settings;
    EXPECT_EQ(got.port, c.want.port) << c.settings;
  }
}

TEST(Rotate, SwitchesAfter15sWithoutAndAfter180sOfSilence) {
  base::TimePoint t0 = base::fromUnixSeconds(1'700'000'000);
  // No handshake, the zero time, lies before t0, so the 15 s rule applies from t0. At t0+16 the
  // index goes to 1 ("443") and switchedAt becomes t0+16.
  Rotation r{{"51820", "443", "8443"}, 0, t0, "pk", "2001:db8::1"};
  EXPECT_FALSE(r.tick(t0 + seconds(15), {}));  // not yet: more than 15 s must pass
  auto moved = r.tick(t0 + seconds(16), {});
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, "public_key=pk\nupdate_only=true\nendpoint=[2001:db8::1]:443\n");

  // a handshake on the new port keeps it for 180 s of silence
  base::TimePoint hs = t0 + seconds(20);
  // hs = t0+20 falls after the switch, so only silence counts: 60 s and exactly 180 s are not due,
  // 181 s is.
  EXPECT_FALSE(r.tick(t0 + seconds(80), hs));
  EXPECT_FALSE(r.tick(hs + seconds(180), hs));
  moved = r.tick(hs + seconds(181), hs);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->find("endpoint=[2001:db8::1]:8443\n"), std::string::npos);

  // the old handshake predates the switch: back to the 15 s rule, and round the list
  EXPECT_FALSE(r.tick(hs + seconds(190), hs));
  // switchedAt is now hs+181, after hs, so the 15 s rule returns. hs+190 is only 9 s on and hs+197
  // is 16 s, and the index wraps from 2 to 0.
  moved = r.tick(hs + seconds(197), hs);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->find("endpoint=[2001:db8::1]:51820\n"), std::string::npos);
}

struct WatchTest : ::testing::Test {
  WatchTest() {
    // tick reads now from this clock, so advancing it makes a switch due without real waiting.
    deps.clock = &clock;
    deps.rotateEvery = std::chrono::milliseconds(1);
  }
  std::vector<std::string> sets() {
    // Copies under world.mu because the watch task runs on another thread.
    std::lock_guard lock(world.mu);
    return world.sets;
  }

  base::FakeClock clock;
  testing::FakeWorld world;
  platform::FakeNet net;
  Deps deps;
};

TEST_F(WatchTest, RotatesTheDeviceEndpointUntilStopped) {
  Tunnel t(deps);
  testing::FakeDevice dev(world, std::make_unique<testing::FakeTun>(net, 1, 1420));
  std::stop_source stop =
      watch(t, dev, "public_key=pk\nendpoint=10.0.0.1:9999\n", {"51820", "443"});
  clock.advance(seconds(16));
  for (int i = 0; i < 5000 && sets().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop.request_stop();
  // Clearing tasks joins the jthread, whose loop has ended on the stop request.
  t.tasks.clear();
  ASSERT_FALSE(sets().empty());
  // the port was not in the list, so the first switch goes to the second item
  EXPECT_EQ(sets()[0], "public_key=pk\nupdate_only=true\nendpoint=10.0.0.1:443\n");
}

TEST_F(WatchTest, NoTaskWithoutTwoPortsOrAPeer) {
  Tunnel t(deps);
  testing::FakeDevice dev(world, std::make_unique<testing::FakeTun>(net, 1, 1420));
  // One port, no ports, and a missing public key each return before a task is added.
  watch(t, dev, "public_key=pk\nendpoint=10.0.0.1:51820\n", {"51820"});
  watch(t, dev, "public_key=pk\nendpoint=10.0.0.1:51820\n", {});
  watch(t, dev, "endpoint=10.0.0.1:51820\n", {"1", "2"});
  EXPECT_TRUE(t.tasks.empty());
}

}  // namespace
}  // namespace tunnel
