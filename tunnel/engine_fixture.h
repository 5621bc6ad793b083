// The engine on fakes, over a machine with one default route, for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/engine_fakes.h"

namespace tunnel::testing {

// Fixed keys for confText's Interface and Peer sections.
inline constexpr const char* kPriv = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";
inline constexpr const char* kPub = "ICEiIyQlJicoKSorLC0uLzAxMjM0NTY3ODk6Ozw9Pj8=";

// The defaults give a full tunnel over both families, with DNS servers and an endpoint name; an
// empty dns drops the DNS line, and narrower allowed ranges make a split tunnel without the kill
// switch.
inline std::string confText(const std::string& allowed = "0.0.0.0/0, ::/0",
                            const std::string& dns = "10.8.0.1, fd00::1",
                            const std::string& endpoint = "vpn.example:51820") {
  std::string text = std::string("[Interface]\nPrivateKey = ") + kPriv +
                     "\nAddress = 10.8.0.2/24, fd00::2/64\nMTU = 1400\n";
  if (!dns.empty()) text += "DNS = " + dns + "\n";
  return text + "[Peer]\nPublicKey = " + kPub + "\nEndpoint = " + endpoint +
         "\nAllowedIPs = " + allowed + "\n";
}

// One line per route as luid, destination, next hop and metric, the form the tests compare.
inline std::vector<std::string> texts(const std::vector<platform::Route>& routes) {
  std::vector<std::string> out;
  for (const auto& r : routes)
    out.push_back(std::to_string(r.luid) + " " + r.dest.text() + " via " + r.hop.text() +
                  " metric " + std::to_string(r.metric));
  return out;
}

struct EngineTest : ::testing::Test {
  EngineTest() {
    world.sleeper.passAtOnce(std::chrono::milliseconds(100));  // the adapter lookup's pauses
    net->addInterface(1, {true, false, 25, 1500});
    EXPECT_TRUE(net->addRoute(
        {1, *platform::parsePrefix("0.0.0.0/0"), platform::Addr::v4(192, 168, 1, 1), 10}));
    engine = createEngine(fakeDeps(net, fw, world, clock));
  }

  // Only the machine's own default route is left, and nothing of a tunnel.
  void expectNothingLeft() {
    EXPECT_EQ(texts(net->routes()),
              (std::vector<std::string>{"1 0.0.0.0/0 via 192.168.1.1 metric 10"}));
    EXPECT_FALSE(fw->on());
    // The world's counters are read under its lock because tunnel tasks may change them.
    std::lock_guard lock(world.mu);
    EXPECT_EQ(world.devicesOpen, 0);
    EXPECT_EQ(world.instancesOpen, 0);
  }

  base::FakeClock clock;
  // Shared so tests can swap in fresh fakes and build a new engine over them with fakeDeps.
  std::shared_ptr<platform::FakeNet> net = std::make_shared<platform::FakeNet>();
  std::shared_ptr<platform::FakeFirewall> fw = std::make_shared<platform::FakeFirewall>();
  FakeWorld world;
  std::unique_ptr<Api> engine;
};

}  // namespace tunnel::testing
