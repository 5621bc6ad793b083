/*
 * Tests gateway choice and route pinning against a FakeNet. Each fixture interface gets a default
 * route through 192.168.gw.1, and pinned() lists the routes whose destination is the server's /32
 * kHost. The cases cover choosing, moving, restoring and removing the pin, failures, the follow
 * loop and IPv6 servers.
 */
#include <gtest/gtest.h>

#include <thread>

#include "tunnel/engine_fakes.h"
#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

using platform::Addr;

const platform::Prefix kDefault{Addr::v4(0, 0, 0, 0), 0};
const platform::Prefix kHost{Addr::v4(198, 51, 100, 7), 32};

struct PinTest : ::testing::Test {
  PinTest() {
    deps.net = net;
    // One millisecond lets the follow loop re-pin well within the test's wait.
    deps.followEvery = std::chrono::milliseconds(1);
  }
  // An interface with a default route through `gw`.
  void uplink(platform::Luid luid, uint8_t gw, uint32_t routeMetric, uint32_t ifMetric,
              bool connected = true, bool readable = true) {
    net->addInterface(luid, {connected, false, ifMetric, 1500}, readable);
    ASSERT_TRUE(net->addRoute({luid, kDefault, Addr::v4(192, 168, gw, 1), routeMetric}));
  }
  std::vector<platform::Route> pinned() {
    std::vector<platform::Route> out;
    for (auto& r : net->routes())
      if (r.dest == kHost) out.push_back(r);
    return out;
  }

  std::shared_ptr<platform::FakeNet> net = std::make_shared<platform::FakeNet>();
  Deps deps;
};

TEST_F(PinTest, BestDefaultTakesTheLowestRoutePlusInterfaceMetric) {
  struct Route {
    platform::Luid luid;
    uint32_t routeMetric, ifMetric;
    bool connected, readable;
  };
  // Sums traced: 25+10=35 beats 0+50=50. A disconnected row is skipped whatever its metric. An
  // unreadable row counts 20 alone and beats 30. Tied sums of 10 go to the first. The sum is
  // 32-bit, so 0xffffffff+2 comes to 1, below 5.
  struct Case {
    std::string name;
    std::vector<Route> routes;
    platform::Luid exclude;
    platform::Luid want;  // 0 = no gateway
  } cases[] = {
      {"sum decides", {{1, 25, 10, true, true}, {2, 0, 50, true, true}}, 0, 1},
      {"disconnected never wins", {{1, 0, 0, false, true}, {2, 100, 100, true, true}}, 0, 2},
      {"unreadable row counts its route metric",
       {{1, 30, 0, true, true}, {2, 20, 500, true, false}},
       0,
       2},
      {"first of equals", {{1, 5, 5, true, true}, {2, 10, 0, true, true}}, 0, 1},
      {"own adapter excluded", {{1, 50, 0, true, true}, {2, 0, 0, true, true}}, 2, 1},
      {"metric wraps", {{1, 0xffffffff, 2, true, true}, {2, 5, 0, true, true}}, 0, 1},
      {"nothing left", {{1, 0, 0, false, true}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh FakeNet; bestDefault is handed it directly, so deps.net is not
    // involved here.
    net = std::make_shared<platform::FakeNet>();
    // a non-default route never counts
    ASSERT_TRUE(net->addRoute({9, {Addr::v4(10, 0, 0, 0), 8}, Addr::v4(10, 0, 0, 1), 0}));
    for (const Route& r : c.routes)
      uplink(r.luid, static_cast<uint8_t>(r.luid), r.routeMetric, r.ifMetric, r.connected,
             r.readable);
    auto best = bestDefault(*net, c.exclude);
    if (c.want == 0) {
      ASSERT_FALSE(best);
      EXPECT_EQ(best.error().text(), "нет маршрута по умолчанию");
      continue;
    }
    ASSERT_TRUE(best) << best.error().text();
    EXPECT_EQ(best->luid, c.want);
    EXPECT_EQ(best->hop, Addr::v4(192, 168, static_cast<uint8_t>(c.want), 1));
  }
}

TEST_F(PinTest, PinFollowsTheGatewayAndComesBackAfterDeletion) {
  uplink(1, 1, 10, 10);
  Tunnel t(deps);
  ASSERT_TRUE(pin(t, kHost.addr));
  ASSERT_EQ(pinned().size(), 1u);
  EXPECT_EQ(pinned()[0].luid, 1u);

  // a better uplink appears: the route moves there
  uplink(2, 2, 0, 5);
  // Interface 2 sums 0+5=5 against 10+10=20, so the pin moves and the old route is deleted,
  // leaving exactly one.
  ASSERT_TRUE(pinRoute(t));
  ASSERT_EQ(pinned().size(), 1u);
  EXPECT_EQ(pinned()[0].luid, 2u);
  EXPECT_EQ(pinned()[0].hop, Addr::v4(192, 168, 2, 1));
  EXPECT_EQ(pinned()[0].metric, 0u);

  // someone deletes it: the next re-pin puts it back
  net->removeRoute(kHost);
  ASSERT_TRUE(pinRoute(t));
  ASSERT_EQ(pinned().size(), 1u);

  close(t);
  EXPECT_TRUE(pinned().empty());
  // a re-pin that lost the race with close changes nothing
  ASSERT_TRUE(pinRoute(t));
  EXPECT_TRUE(pinned().empty());
}

TEST_F(PinTest, FailuresLeaveTheTunnelUnpinned) {
  Tunnel none(deps);
  auto st = pin(none, kHost.addr);
  ASSERT_FALSE(st);
  // pin puts its own context text before the gateway error, joined by ": ".
  EXPECT_EQ(st.error().text(), "нет подключения к интернету: нет маршрута по умолчанию");

  uplink(1, 1, 10, 10);
  Tunnel t(deps);
  ASSERT_TRUE(pin(t, kHost.addr));
  // Every addRoute for kHost now fails. The better uplink makes pinRoute delete the old route
  // before the failing add, so no pin is left and phys returns to 0.
  net->fail("addRoute " + kHost.text(), "нет прав");
  uplink(2, 2, 0, 0);
  EXPECT_FALSE(pinRoute(t));
  EXPECT_TRUE(pinned().empty());
  std::lock_guard lock(t.mu);
  EXPECT_EQ(t.phys, 0u);
}

TEST_F(PinTest, FollowRepinsUntilStopped) {
  uplink(1, 1, 10, 10);
  Tunnel t(deps);
  ASSERT_TRUE(pin(t, kHost.addr));
  std::stop_source stop;
  std::jthread task([&] { follow(t, stop.get_token()); });
  net->removeRoute(kHost);
  // Waits up to about five seconds for the follow task to put the route back.
  for (int i = 0; i < 5000 && pinned().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(pinned().size(), 1u);
  stop.request_stop();
  // The stop request ends follow's sleep; the join comes before close because the task uses t.
  task.join();
  close(t);
  EXPECT_TRUE(pinned().empty());
}

TEST_F(PinTest, AnIPv6ServerIsNeitherPinnedNorFollowed) {
  uplink(1, 1, 10, 10);
  Tunnel t(deps);
  ASSERT_TRUE(pin(t, *platform::parseAddr("2001:db8::7")));
  follow(t, std::stop_token());  // returns at once: nothing to follow
  close(t);
  auto calls = net->calls();
  // Neither a route listing nor a deletion happened: pin, follow and close left the route table
  // alone for this server.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "routes4"), 0);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "deleteRoute"), 0);
}

}  // namespace
}  // namespace tunnel
