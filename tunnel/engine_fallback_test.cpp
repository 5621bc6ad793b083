/*
 * Tests the engine's fallback channel on fakes: bringing it up from a settings text plus a JSON
 * description of the entry server, the core config, routes, adapter settings and kill switch it
 * leaves, the periodic probe and how its answers show in the stats line, and that each failure
 * rolls back. The description helper builds the JSON each test edits, and upFallback passes its
 * dump with the default confText to the engine. Probe timing runs through the fake sleeper:
 * awaitProbes blocks until a probe's wait has begun, and pass or passAtOnce releases waits, so
 * each test decides when the next probe runs.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/json.h"
#include "tunnel/engine_fixture.h"
#include "tunnel/fallback.h"
#include "tunnel/tunnel.h"

namespace tunnel {
namespace {

using base::Json;
using std::chrono::milliseconds;
using testing::confText;
using testing::Reply;
using testing::texts;

// A 204 reply; the case table below shows that any parseable status line counts as an answer, not
// only this one.
const Reply kNoContent{"HTTP/1.1 204 No Content\r\n\r\n"};

Json description(const std::string& host = "entry.example") {
  return {
      {"host", host},  {"port", 443},     {"pub", "4OHi4-Tl5ufo6err7O3u7_Dx8vP09fb3-Pn6-_z9_v8"},
      {"sid", "a1b2"}, {"sni", "ex.com"}, {"id", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0"}};
}

struct FallbackTest : testing::EngineTest {
  // The adapter address, DNS and MTU always come from the default confText; only the description
  // varies.
  base::Status upFallback(const Json& d = description()) {
    return engine->upFallback(confText(), d.dump());
  }
  // Waits until the channel's probes have run `count` times in all and wait for the next.
  void awaitProbes(int count) { ASSERT_TRUE(world.sleeper.awaitBegun(kProbeEvery, count)); }
  // The stats text after a counted probe, with the probe's time in whole Unix seconds; without a
  // counted answer only the mode line shows.
  std::string handshakeAt(int64_t seconds) {
    return "mode=fb\nlast_handshake_time_sec=" + std::to_string(seconds) + "\n";
  }
  // Connections the probe has opened so far, read under the fake's lock because the probe runs on
  // its own task.
  size_t dials() {
    std::lock_guard lock(world.check->mu);
    return world.check->destinations.size();
  }
  // The fallback adapter is the first one the fakes make.
  static constexpr platform::Luid kAdapter = 100;
  // Unix seconds the expected handshake times count from.
  static constexpr int64_t kStart = 1'700'000'000;
};

TEST_F(FallbackTest, BuildsTheChannelProbesItAndDownRemovesIt) {
  // 900 ms past a whole second, so a stats line of exactly kStart proves truncation rather than
  // rounding up.
  clock.set(base::fromUnixSeconds(kStart) + milliseconds(900));
  ASSERT_TRUE(upFallback());
  EXPECT_EQ(engine->lastError(), "");
  EXPECT_EQ(engine->mode().kind, Kind::fallback);
  EXPECT_EQ(engine->mode().since, clock.now());

  // One core config per start of the channel, carrying the adapter name and MTU from the settings
  // text and the resolved entry address.
  ASSERT_EQ(world.configs.size(), 1u);
  const proxy::CoreConfig& core = world.configs[0];
  EXPECT_EQ(core.inbound.adapterName, "veltrano-tcp");
  EXPECT_EQ(core.inbound.mtu, 1400);
  EXPECT_EQ(core.outbound.address, "203.0.113.5");  // the pinned address, not the name
  EXPECT_EQ(core.outbound.port, 443);
  // The machine's default route stays; the entry address is pinned through the old gateway at
  // metric 0 so the channel's own traffic avoids the adapter; the adapter gets two halves of each
  // address family, which together cover everything and win over the /0 default by being more
  // specific.
  EXPECT_EQ(texts(net->routes()), (std::vector<std::string>{
                                      "1 0.0.0.0/0 via 192.168.1.1 metric 10",
                                      "1 203.0.113.5/32 via 192.168.1.1 metric 0",
                                      "100 0.0.0.0/1 via 0.0.0.0 metric 0",
                                      "100 128.0.0.0/1 via 0.0.0.0 metric 0",
                                      "100 ::/1 via :: metric 0",
                                      "100 8000::/1 via :: metric 0",
                                  }));
  // Only the IPv4 address and the IPv4 DNS server from the settings text reach the adapter, as on
  // the WireGuard path.
  EXPECT_EQ(net->addresses(kAdapter),
            (std::vector<platform::Prefix>{*platform::parsePrefix("10.8.0.2/24")}));
  EXPECT_EQ(net->dns(kAdapter), (std::vector<platform::Addr>{platform::Addr::v4(10, 8, 0, 1)}));
  EXPECT_EQ(net->row(kAdapter).mtu, 1400);
  EXPECT_EQ(net->row(kAdapter).metric, 0u);
  // The kill switch is bound to the fallback adapter, like a WireGuard tunnel's.
  EXPECT_TRUE(fw->on());
  EXPECT_EQ(fw->luid(), kAdapter);

  // the first probe runs at once; its time shows in whole seconds, truncated, not rounded
  awaitProbes(1);
  EXPECT_EQ(engine->stats(), handshakeAt(kStart));
  // The probe dials the default check URL's host and port over TCP.
  EXPECT_EQ(world.check->destinations,
            std::vector<std::string>{"tcp:connectivitycheck.gstatic.com:80"});

  // Down removes routes, adapter state, firewall rules and instances and clears both the mode and
  // the stats.
  engine->down();
  expectNothingLeft();
  EXPECT_EQ(engine->mode().kind, Kind::none);
  EXPECT_EQ(engine->stats(), "");
}

// Three probes share one connection, while a second thread reads the stats the whole time to check
// that reads beside a running probe start with the mode line.
TEST_F(FallbackTest, ProbesEveryTwentySecondsOnOneConnectionUntilStopped) {
  ASSERT_TRUE(upFallback());
  std::atomic<bool> reading = true;
  std::thread reader([&] {  // the service's status requests, beside the probe
    while (reading) EXPECT_EQ(engine->stats().substr(0, 8), "mode=fb\n");
  });
  // Each round waits for the probe, checks that its time equals the clock at that probe, moves the
  // clock 30 s, then releases the wait; probe 3 shows kStart + 60. The third wait is not released,
  // so down lands while the fourth probe waits.
  for (int probe = 1; probe <= 3; ++probe) {
    awaitProbes(probe);
    EXPECT_EQ(engine->stats(), handshakeAt(kStart + 30 * (probe - 1)));
    clock.advance(std::chrono::seconds(30));
    if (probe < 3) world.sleeper.pass(kProbeEvery);
  }
  reading = false;
  reader.join();
  // One dial for three requests: the connection is reused between probes.
  EXPECT_EQ(dials(), 1u);
  EXPECT_EQ(world.check->requests.size(), 3u);

  engine->down();  // in the wait for the fourth
  // Down stops the pending wait rather than letting it run out, and no fourth request is sent.
  EXPECT_EQ(world.sleeper.stopped(kProbeEvery), 1);
  EXPECT_EQ(world.check->requests.size(), 3u);
  expectNothingLeft();
}

// Any HTTP status line counts as an answer, even 404 or 500; a refused dial, a closed connection,
// an unparseable reply or no reply leave only the mode line.
TEST_F(FallbackTest, AnyAnswerCountsAndNoAnswerDoesNot) {
  struct Case {
    std::string name;
    Reply reply;
    bool counts;
  } cases[] = {
      {"204", kNoContent, true},
      {"404", {"HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"}, true},
      {"500", {"HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n"}, true},
      {"refused", {"", false, true}, false},
      {"closed", {"", true}, false},
      {"garbage", {"garbage\r\n\r\n"}, false},
      {"timeout", {}, false},  // last: from here the time-out runs out at once
  };
  // The sleeper's tally of begun waits grows across all cases, so the expected count keeps
  // climbing as each case starts a new channel.
  int probes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The time-out case comes last because passAtOnce stays in force: every later probe's time-out
    // would end at once.
    if (c.name == "timeout") world.sleeper.passAtOnce(kProbeTimeout);
    // Each case gets a single reply, and a fresh upFallback replaces the previous channel.
    world.check->replies = {c.reply};
    ASSERT_TRUE(upFallback());
    awaitProbes(++probes);
    EXPECT_EQ(engine->stats(), c.counts ? handshakeAt(kStart) : "mode=fb\n");
  }
}

TEST_F(FallbackTest, AProbeWaitingForASilentServerEndsAtOnceOnDown) {
  // An empty reply means the fake server never answers.
  world.check->replies = {Reply{}};
  ASSERT_TRUE(upFallback());
  // Waiting for the request to arrive makes sure down catches the probe while it reads.
  ASSERT_TRUE(world.check->awaitRequests(1));
  EXPECT_EQ(engine->stats(), "mode=fb\n");
  engine->down();  // returns once the probe's task has ended
  {
    std::lock_guard lock(world.check->mu);
    EXPECT_EQ(world.check->closed, 1);  // by the probe: the core leaves its connections be
    EXPECT_EQ(world.check->requests.size(), 1u);
  }
  expectNothingLeft();
}

TEST_F(FallbackTest, TheAlternativePathShowsInTheModeLine) {
  // use_alt is set on both descriptions, but only the one with an alt object that has a non-zero
  // port takes the alternative path, shown as fb2.
  world.check->replies = {Reply{}};  // no probe answers: the mode line alone
  Json alt = description(), noAlt = description();
  alt["use_alt"] = noAlt["use_alt"] = true;
  alt["alt"] = {{"port", 8443}, {"path", "/x"}};
  ASSERT_TRUE(upFallback(alt));
  EXPECT_EQ(engine->stats(), "mode=fb2\n");
  ASSERT_TRUE(upFallback(noAlt));
  EXPECT_EQ(engine->stats(), "mode=fb\n");
}

// Literal addresses skip the lookup, names take one lookup and its first address, an IPv4-mapped
// IPv6 literal is used as plain IPv4, and only IPv4 addresses get a /32 pin.
TEST_F(FallbackTest, TheEntryServersFirstAddressIsTakenAndOnlyIPv4IsPinned) {
  struct Case {
    std::string host;
    bool lookup;
    std::string address;
    std::string pin;  // "" when nothing is pinned
  } cases[] = {
      {"192.0.2.10", false, "192.0.2.10", "1 192.0.2.10/32 via 192.168.1.1 metric 0"},
      {"2001:db8::9", false, "2001:db8::9", ""},
      {"::ffff:192.0.2.11", false, "192.0.2.11", "1 192.0.2.11/32 via 192.168.1.1 metric 0"},
      {"v6.example", true, "2001:db8::5", ""},
      {"mapped.example", true, "203.0.113.7", "1 203.0.113.7/32 via 192.168.1.1 metric 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    // Cleared per case so the lookup count belongs to this case alone.
    world.lookups.clear();
    ASSERT_TRUE(upFallback(description(c.host)));
    EXPECT_EQ(world.lookups.size(), c.lookup ? 1u : 0u);
    EXPECT_EQ(world.configs.back().outbound.address, c.address);
    std::vector<std::string> pins;
    // Pins are the only /32 routes here, so filtering on that picks them out.
    for (const std::string& r : texts(net->routes()))
      if (r.find("/32") != std::string::npos) pins.push_back(r);
    EXPECT_EQ(pins, c.pin.empty() ? std::vector<std::string>{} : std::vector{c.pin});
  }
}

TEST_F(FallbackTest, TheAdapterIsLookedForUntilItShows) {
  // The first three lookups miss: four lookups in all, with a 100 ms pause after each miss.
  world.adapterLate = 3;
  ASSERT_TRUE(upFallback());
  EXPECT_EQ(world.adapterLookups, 4);
  EXPECT_EQ(world.sleeper.begun(milliseconds(100)), 3);
}

// The fallback channel is a tunnel like the other: the kill switch goes from one to the next
// without a gap, and the last answer for the entry's name stands in while it blocks.
TEST_F(FallbackTest, TheKillSwitchPassesBetweenTunnelsWithoutAGap) {
  // Starts from a lifted state so the firewall call log begins with one disable.
  engine->down();
  ASSERT_TRUE(engine->up(confText(), {}));
  ASSERT_TRUE(upFallback());
  // With the resolver down, the entry's name is answered from the last lookup while the kill
  // switch blocks, so this channel still comes up.
  world.resolverDown = true;
  ASSERT_TRUE(upFallback());
  ASSERT_TRUE(engine->up(confText(), {}));
  // Each tunnel gets a new adapter, 100 to 103, and each enable replaces the previous rules with
  // no disable in between.
  EXPECT_EQ(fw->calls(), (std::vector<std::string>{"disable", "enable 100", "enable 101",
                                                   "enable 102", "enable 103"}));
  engine->down();
  expectNothingLeft();
}

TEST_F(FallbackTest, EveryFailureLeavesNothingAndIsTheLastError) {
  Json badKey = description(), badSid = description(), noHost = description();
  // Characters from the standard, padded base64 alphabet, which the unpadded URL-safe decoder
  // rejects.
  badKey["pub"] = "4OHi4+Tl5ufo6err7O3u7/Dx8vP09fb3+Pn6+/z9/v8=";
  // Seventeen hex digits: odd, and longer than the 16 an eight-byte short id holds.
  badSid["sid"] = "0123456789abcdef0";
  noHost.erase("host");
  struct Case {
    std::string name;
    std::function<void(FallbackTest&)> arrange;
    std::string conf, description, error;
  } cases[] = {
      {"incomplete text", nullptr, "[Interface]\n", description().dump(), "неполный файл настроек"},
      {"bad JSON", nullptr, confText(), "{", parseFallback("{").error().text()},
      {"no host", nullptr, confText(), noHost.dump(), "неполные параметры запасного входа"},
      {"unresolved", nullptr, confText(), description("nowhere.example").dump(),
       "запасной вход не найден: имя не найдено"},
      {"no address", nullptr, confText(), description("empty.example").dump(),
       "запасной вход не найден: у имени нет адресов"},
      {"no route table", [](FallbackTest& t) { t.net->fail("routes4", "таблица недоступна"); },
       confText(), description().dump(), "нет подключения к интернету: таблица недоступна"},
      {"bad key", nullptr, confText(), badKey.dump(), "неверный ключ запасного входа"},
      {"bad short id", nullptr, confText(), badSid.dump(), "неверный shortId запасного входа"},
      {"core refuses", [](FallbackTest& t) { t.world.proxyFails = "нет REALITY"; }, confText(),
       description().dump(), "запасной канал: нет REALITY"},
      {"core fails to start", [](FallbackTest& t) { t.world.startFails = "адаптер занят"; },
       confText(), description().dump(), "запасной канал: адаптер занят"},
      {"no adapter", [](FallbackTest& t) { t.world.adapterLate = 1000; }, confText(),
       description().dump(), "адаптер запасного канала: адаптер ещё не виден"},
      {"address", [](FallbackTest& t) { t.net->fail("setAddresses", "занят"); }, confText(),
       description().dump(), "адрес: занят"},
      {"route", [](FallbackTest& t) { t.net->fail("addRoute 128.0.0.0/1", "нет места"); },
       confText(), description().dump(), "маршрут: нет места"},
      {"dns", [](FallbackTest& t) { t.net->fail("setDns", "отказано"); }, confText(),
       description().dump(), "DNS: отказано"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh fakes and a fresh engine for each case; the world's failure switches and adapter
    // counters are reset by hand because the world is shared.
    net = std::make_shared<platform::FakeNet>();
    fw = std::make_shared<platform::FakeFirewall>();
    world.proxyFails = world.startFails = std::nullopt;
    world.adapterLate = world.adapterLookups = 0;
    net->addInterface(1, {true, false, 25, 1500});
    ASSERT_TRUE(net->addRoute(
        {1, *platform::parsePrefix("0.0.0.0/0"), platform::Addr::v4(192, 168, 1, 1), 10}));
    engine = createEngine(testing::fakeDeps(net, fw, world, clock));
    ASSERT_TRUE(engine->up(confText(), {}));  // a running tunnel goes first, whatever follows
    if (c.arrange) c.arrange(*this);
    // Pauses begun so far, so the no adapter case counts only its own.
    int pauses = world.sleeper.begun(milliseconds(100));

    auto st = engine->upFallback(c.conf, c.description);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), c.error);
    EXPECT_EQ(engine->lastError(), c.error);
    // The fallback's mode is none and its routes are gone, yet the replaced tunnel's kill switch
    // stays on.
    EXPECT_EQ(engine->mode().kind, Kind::none);
    EXPECT_EQ(texts(net->routes()),
              (std::vector<std::string>{"1 0.0.0.0/0 via 192.168.1.1 metric 10"}));
    EXPECT_EQ(world.instancesOpen, 0);
    EXPECT_TRUE(fw->on()) << "the replaced tunnel's kill switch holds";
    if (c.name == "no adapter") {
      // adapterLate = 1000 outlasts the search, which gives up after 50 lookups and 50 pauses.
      EXPECT_EQ(world.adapterLookups, 50);
      EXPECT_EQ(world.sleeper.begun(milliseconds(100)) - pauses, 50);
    }
    engine->down();
    expectNothingLeft();
  }
}

}  // namespace
}  // namespace tunnel
