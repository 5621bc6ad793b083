#include "service/guard.h"

#include <algorithm>

#include "base/stop.h"
#include "service/connect.h"

namespace service {
namespace {

using namespace std::chrono_literals;

constexpr auto kSleepGap = 30s;         // a longer gap between ticks means the computer slept
constexpr auto kRetryStep = 10s;        // reconnect back-off grows by this per attempt
constexpr auto kRetryMax = 60s;         // and never exceeds this
constexpr auto kNoHandshakeAge = 45s;   // a fresh WireGuard tunnel without any handshake
constexpr auto kStaleHandshake = 240s;  // an old handshake on an old WireGuard tunnel
constexpr auto kFallbackDead = 90s;     // a fallback channel without a recent probe
constexpr auto kNoFallbackAfterDead = 10min;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

Guard::Guard(tunnel::Api& engine, const base::Clock& clock, std::mutex& tunnelLock,
             std::filesystem::path statePath)
    : engine_(engine),
      clock_(clock),
      tunnelLock_(tunnelLock),
      statePath_(std::move(statePath)),
      previous_(clock.now()) {}

void Guard::run(std::stop_token stop, std::chrono::milliseconds interval) {
  while (base::sleepFor(stop, interval)) step(clock_.now());
}

void Guard::step(base::TimePoint now) {
  if (now - previous_ > kSleepGap) resumed_ = now;
  try {
    tick(now);
  } catch (...) {
    // The tick's own fault: its lock is released; the next tick starts afresh.
  }
  previous_ = now;
}

void Guard::tick(base::TimePoint now) {
  std::lock_guard lock(tunnelLock_);
  State state = load(statePath_);
  tunnel::ModeInfo mode = engine_.mode();
  if (!state.want || state.conf.empty()) {
    failures_ = 0;
    return;
  }
  if (mode.kind == tunnel::Kind::none) {
    reconnect(now, state);
    return;
  }
  failures_ = 0;
  watch(now, mode, std::move(state));
}

void Guard::reconnect(base::TimePoint now, const State& state) {
  if (now < nextAttempt_) return;
  ++failures_;
  nextAttempt_ = now + std::min<std::chrono::seconds>(kRetryStep * failures_, kRetryMax);
  (void)connect(engine_, state, now);  // the engine keeps the error as its last error
}

void Guard::watch(base::TimePoint now, const tunnel::ModeInfo& mode, State state) {
  const auto age = now - std::max(mode.since, resumed_);
  const base::TimePoint handshake = lastHandshake(engine_.stats());
  const bool noHandshake = handshake == base::TimePoint{};
  const int64_t nowUnix = base::unixSeconds(now);

  if (mode.kind == tunnel::Kind::wireguard && !state.fallback.empty() && now > noFallbackBefore_ &&
      ((noHandshake && age > kNoHandshakeAge) ||
       (now - handshake > kStaleHandshake && age > kStaleHandshake))) {
    if (engine_.upFallback(state.conf, fallbackConfig(state))) {
      state.fallbackUntil = nowUnix + kFallbackWindowSeconds;
      save(statePath_, state);
    }
    return;
  }
  if (mode.kind != tunnel::Kind::fallback) return;

  if (age > kFallbackDead && (noHandshake || now - handshake > kFallbackDead)) {
    if (!state.fallbackAlt && contains(state.fallback, "\"alt\"")) {
      state.fallbackAlt = true;
      save(statePath_, state);
      (void)engine_.upFallback(state.conf, fallbackConfig(state));
      return;
    }
    state.fallbackUntil = 0;
    state.fallbackAlt = false;
    save(statePath_, state);
    noFallbackBefore_ = now + kNoFallbackAfterDead;
    (void)engine_.up(state.conf, tunnel::splitPorts(state.ports));
    return;
  }
  if (nowUnix >= state.fallbackUntil) {
    (void)engine_.up(state.conf, tunnel::splitPorts(state.ports));  // the window is over
  }
}

}  // namespace service
