/*
 * Drives Guard through scripted scenarios on a fake clock and FakeEngine, stepping it every 5 s.
 * At each tick it compares the engine calls made, and at the end it compares the state file.
 * Before a listed tick, a scenario may set a handshake time, drop the tunnel, change the engine's
 * failure flags or skip the quiet ticks to mimic sleep. A second test runs the real loop at a 1 ms
 * interval while the test holds the tunnel lock, to show that a tick waits for it.
 */
#include "service/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "service/fake_engine.h"
#include "service/test_dir.h"

namespace service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Calls = std::vector<std::string>;

constexpr int64_t kT0 = 1'700'000'000;  // the fake clock's start, when the guard starts
// Must equal the guard's kFallbackWindowSeconds, because the scenarios expect fallbackUntil to be
// the move's time plus this.
constexpr int64_t kWindow = 6 * 3600;

// One tick of the guard at kT0 + at seconds. Ticks the list leaves out come every 5 s between
// the listed ones and must change nothing, unless `gap` says the computer slept until `at`.
struct Tick {
  int at;
  Calls calls;
  std::optional<int> handshakeAt = {};  // the engine reports a handshake at kT0 + this
  bool drop = false;                    // the tunnel died just before this tick
  std::optional<bool> upFails = {};
  std::optional<bool> fbFails = {};
  bool gap = false;
};

struct Scenario {
  const char* name;
  State saved;
  std::vector<Tick> ticks;
  std::optional<State> savedAfter = {};  // the state file at the end; unchanged when not given
};

const State kWanted{.want = true, .conf = "c", .ports = "443"};
State withFB(std::string fb, int64_t until = 0, bool alt = false) {
  State s = kWanted;
  s.fallback = std::move(fb);
  s.fallbackUntil = until;
  s.fallbackAlt = alt;
  return s;
}

void run(const Scenario& sc, const fs::path& path) {
  base::FakeClock clock(base::fromUnixSeconds(kT0));
  testing::FakeEngine engine(clock);
  base::StoppableMutex tunnelLock;
  save(path, sc.saved);
  Guard guard(engine, clock, tunnelLock, path);

  int at = 0;
  auto tickAt = [&](int when) {
    clock.set(base::fromUnixSeconds(kT0 + when));
    guard.step(clock.now());
    at = when;
  };
  for (const Tick& t : sc.ticks) {
    if (!t.gap) {
      // Quiet ticks run from 5 s after the previous tick up to, but not including, t.at; for
      // example, +5 followed by +35 gives quiet ticks at +10 through +30.
      for (int when = at + 5; when < t.at; when += 5) {
        tickAt(when);
        ASSERT_EQ(engine.takeCalls(), Calls{}) << sc.name << ": quiet tick at +" << when;
      }
    }
    // The stats text stays set for every later tick until another tick replaces it.
    if (t.handshakeAt)
      engine.setStats("last_handshake_time_sec=" + std::to_string(kT0 + *t.handshakeAt) + "\n");
    if (t.drop) engine.setMode({});
    // The failure flags also persist, so a tick that sets upFails to true affects every later up
    // until a tick sets it to false.
    if (t.upFails) engine.upFails = *t.upFails;
    if (t.fbFails) engine.upFBFails = *t.fbFails;
    tickAt(t.at);
    ASSERT_EQ(engine.takeCalls(), t.calls) << sc.name << ": tick at +" << t.at;
  }
  // Without savedAfter the file must still equal the seeded state, so an unexpected save fails the
  // scenario.
  EXPECT_EQ(load(path), sc.savedAfter.value_or(sc.saved)) << sc.name;
}

TEST(Guard, Scenarios) {
  // Ticks are written positionally as at, calls, handshakeAt, drop, upFails, fbFails, gap; for
  // example, {5, {"up c 443"}, {}, false, true} makes ups fail from +5. In the back-off scenario,
  // failed attempts at +5, +15, +35, +65, +105 and +155 set the next attempt 10, 20, 30, 40, 50
  // and then 60 s later.
  const Scenario scenarios[] = {
      {"not wanted: nothing", {.conf = "c"}, {{5, {}}, {60, {}}}},
      {"wanted without a configuration counts as not wanted", {.want = true}, {{60, {}}}},
      {"reconnects at once, then 10, 20, 30, 40, 50 and every 60 s",
       kWanted,
       {{5, {"up c 443"}, {}, false, true},
        {15, {"up c 443"}},
        {35, {"up c 443"}},
        {65, {"up c 443"}},
        {105, {"up c 443"}},
        {155, {"up c 443"}},
        {215, {"up c 443"}},
        {275, {"up c 443"}}}},
      {"count starts again once the tunnel was up, but the last attempt's time still holds",
       kWanted,
       {{5, {"up c 443"}, {}, false, true},
        {15, {"up c 443"}},
        {35, {"up c 443"}, {}, false, false},  // succeeds; the next attempt was set to +65
        {45, {}, {}, true},
        {65, {"up c 443"}},  // first attempt of a new count: the next one 10 s later
        {70, {}, {}, true},
        {75, {"up c 443"}}}},
      {"a WireGuard tunnel without handshakes moves to the fallback after 45 s",
       withFB("{}"),
       {{5, {"up c 443"}}, {55, {"upFallback c {}"}}},
       withFB("{}", kT0 + 55 + kWindow)},
      {"a failed move saves nothing and the tunnel is reconnected",
       withFB("{}"),
       {{5, {"up c 443"}}, {55, {"upFallback c {}"}, {}, false, {}, true}, {60, {"up c 443"}}}},
      {"without a fallback description the WireGuard tunnel stays",
       kWanted,
       {{5, {"up c 443"}}, {400, {}}}},
      {"an old handshake moves only when it and the tunnel are over 240 s old",
       withFB("{}"),
       {{5, {"up c 443"}, 10}, {255, {"upFallback c {}"}}},
       withFB("{}", kT0 + 255 + kWindow)},
      {"fresh handshakes keep the WireGuard tunnel",
       withFB("{}"),
       {{5, {"up c 443"}, 10}, {200, {}, 190}, {400, {}, 390}}},
      {"after sleep the age counts from the wake-up",
       withFB("{}"),
       {{5, {"up c 443"}, 10}, {500, {}, {}, false, {}, {}, true}, {745, {"upFallback c {}"}}},
       withFB("{}", kT0 + 745 + kWindow)},
      {"a dead fallback tries the alternative path, then WireGuard with no fallback for 10 min",
       withFB(R"({"alt":{}})", kT0 + kWindow),
       {{5, {R"(upFallback c {"alt":{}})"}},
        {100, {R"(upFallback c {"alt":{},"use_alt":true})"}},
        {195, {"up c 443"}},
        {800, {R"(upFallback c {"alt":{}})"}}},
       withFB(R"({"alt":{}})", kT0 + 800 + kWindow)},
      {"a dead fallback without an alternative path goes straight back to WireGuard",
       withFB("{}", kT0 + kWindow),
       {{5, {"upFallback c {}"}}, {100, {"up c 443"}}, {705, {"upFallback c {}"}}},
       withFB("{}", kT0 + 705 + kWindow)},
      {"a working fallback returns to WireGuard when its window ends",
       withFB("{}", kT0 + 60),
       {{5, {"upFallback c {}"}, 58}, {60, {"up c 443"}}}},
  };
  // Each scenario gets a fresh directory, so no state file carries over from one to the next.
  for (const auto& sc : scenarios) {
    testing::TestDir dir;
    run(sc, dir.path() / "state.json");
  }
}

TEST(Guard, RunTicksUntilStoppedAndTakesTheTunnelLock) {
  base::FakeClock clock(base::fromUnixSeconds(kT0));
  testing::FakeEngine engine(clock);
  base::StoppableMutex tunnelLock;
  testing::TestDir dir;
  save(dir.path() / "state.json", kWanted);
  Guard guard(engine, clock, tunnelLock, dir.path() / "state.json");
  // While the test thread holds the lock, each tick blocks in tick() before it reads the state or
  // calls the engine.
  std::unique_lock held(tunnelLock);
  std::jthread task([&](std::stop_token stop) { guard.run(stop, 1ms); });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(engine.takeCalls(), Calls{});  // the tick waits for the lock
  held.unlock();
  // Polls for up to about 500 ms for the up to happen on the guard's thread.
  for (int i = 0; i < 500 && engine.mode().kind == tunnel::Kind::none; ++i) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(engine.takeCalls(), Calls{"up c 443"});
  task.request_stop();
  task.join();
}

}  // namespace
}  // namespace service
