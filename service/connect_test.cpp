/*
 * Tests connect against a FakeEngine that records each call as text, plus fallbackConfig's JSON
 * handling and lastHandshake's line parsing, mostly as tables of cases. A FakeClock supplies a
 * fixed now, so each fallbackUntil is set relative to it.
 */
#include "service/connect.h"

#include <gtest/gtest.h>

#include "service/fake_engine.h"

namespace service {
namespace {

using Calls = std::vector<std::string>;

// The cases set fallbackUntil to now (closed) or now + 1 (open), or leave it out; ports "1, 2"
// reach up as "1 2".
TEST(Connect, PrefersTheFallbackWhileItsWindowIsOpen) {
  base::FakeClock clock;
  const int64_t now = base::unixSeconds(clock.now());
  struct Case {
    const char* name;
    State state;
    bool fbFails;
    Calls calls;
  } cases[] = {
      {"no window", {.conf = "c", .ports = "1, 2", .fallback = "{}"}, false, {"up c 1 2"}},
      {"window over", {.conf = "c", .fallback = "{}", .fallbackUntil = now}, false, {"up c"}},
      {"window open",
       {.conf = "c", .fallback = "{}", .fallbackUntil = now + 1},
       false,
       {"upFallback c {}"}},
      {"window without fallback", {.conf = "c", .fallbackUntil = now + 1}, false, {"up c"}},
      {"fallback fails",
       {.conf = "c", .fallback = "{}", .fallbackUntil = now + 1},
       true,
       {"upFallback c {}", "up c"}},
  };
  for (const auto& c : cases) {
    // A fresh engine per case keeps each case's recorded calls apart.
    testing::FakeEngine engine(clock);
    engine.upFBFails = c.fbFails;
    EXPECT_TRUE(connect(engine, c.state, clock.now())) << c.name;
    EXPECT_EQ(engine.takeCalls(), c.calls) << c.name;
  }
}

TEST(Connect, ReturnsTheWireGuardFailureNotTheFallbacks) {
  base::FakeClock clock;
  testing::FakeEngine engine(clock);
  // With both failing, the error must be up's text, after both were tried in order.
  engine.upFails = engine.upFBFails = true;
  State state{.conf = "c", .fallback = "{}", .fallbackUntil = base::unixSeconds(clock.now()) + 60};
  auto result = connect(engine, state, clock.now());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "сбой подключения");
  EXPECT_EQ(engine.takeCalls(), (Calls{"upFallback c {}", "up c"}));
}

// The second case shows the re-serialised keys in ascending order (alt, use_alt, z); a null alt,
// no alt, non-object or empty text all come back untouched.
TEST(FbCfg, AddsUseAltOnlyWhenAskedAndOffered) {
  struct Case {
    bool alt;
    const char* fb;
    const char* want;
  } cases[] = {
      {false, R"({"z":1,"alt":{"p":2}})", R"({"z":1,"alt":{"p":2}})"},
      {true, R"({"z":1,"alt":{"p":2}})", R"({"alt":{"p":2},"use_alt":true,"z":1})"},
      {true, R"({"z":1,"alt":null})", R"({"z":1,"alt":null})"},
      {true, R"({"z":1})", R"({"z":1})"},
      {true, R"(not json "alt")", R"(not json "alt")"},
      {true, R"(["alt"])", R"(["alt"])"},
      {true, "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fallbackConfig({.fallback = c.fb, .fallbackAlt = c.alt}), c.want) << c.fb;
  }
}

TEST(LastHandshake, TakesTheFirstPositiveLine) {
  using base::fromUnixSeconds;
  struct Case {
    const char* stats;
    base::TimePoint want;
  } cases[] = {
      {"", {}},
      {"rx_bytes=5\ntx_bytes=6\n", {}},
      {"last_handshake_time_sec=0\nlast_handshake_time_sec=1700000100\n",
       fromUnixSeconds(1700000100)},
      {"last_handshake_time_sec=17x\nlast_handshake_time_sec=-4\nlast_handshake_time_sec=9",
       fromUnixSeconds(9)},
      {"last_handshake_time_sec=\nlast_handshake_time_sec=12\nlast_handshake_time_sec=13",
       fromUnixSeconds(12)},
      {" last_handshake_time_sec=12\nprefix_last_handshake_time_sec=13", {}},
      {"last_handshake_time_sec=99999999999999999999", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(lastHandshake(c.stats), c.want) << c.stats;
  // Past the clock's range: far in the future, without overflowing.
  EXPECT_GT(lastHandshake("last_handshake_time_sec=9223372036854775807"),
            fromUnixSeconds(4'000'000'000));
}

}  // namespace
}  // namespace service
