#include "service/guard.h"

#include <algorithm>
#include <string>

#include "base/log.h"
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

// A move's result goes to the log only; the engine keeps the error as its last error.
void logResult(std::string_view move, const base::Status& st) {
  base::log(std::string(move) + (st ? "" : ", не удалось: " + st.error().text()));
}

}  // namespace

Guard::Guard(tunnel::Api& engine, const base::Clock& clock, base::StoppableMutex& tunnelLock,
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
    base::logException("сбой проверки туннеля");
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
  auto st = connect(engine_, state, now);  // the engine keeps the error as its last error
  base::log("переподключение, попытка " + std::to_string(failures_) + ": " +
            (st ? std::string("туннель поднят") : st.error().text()));
}

void Guard::watch(base::TimePoint now, const tunnel::ModeInfo& mode, State state) {
  const auto age = now - std::max(mode.since, resumed_);
  const base::TimePoint handshake = lastHandshake(engine_.stats());
  const bool noHandshake = handshake == base::TimePoint{};
  const int64_t nowUnix = base::unixSeconds(now);

  if (mode.kind == tunnel::Kind::wireguard && !state.fallback.empty() && now > noFallbackBefore_ &&
      ((noHandshake && age > kNoHandshakeAge) ||
       (now - handshake > kStaleHandshake && age > kStaleHandshake))) {
    auto st = engine_.upFallback(state.conf, fallbackConfig(state));
    base::log(st ? std::string("нет рукопожатий WireGuard: переход на резервный канал")
                 : "нет рукопожатий WireGuard, резервный канал не поднят: " + st.error().text());
    if (st) {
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
      logResult("резервный канал не отвечает: переход на запасной путь",
                engine_.upFallback(state.conf, fallbackConfig(state)));
      return;
    }
    state.fallbackUntil = 0;
    state.fallbackAlt = false;
    save(statePath_, state);
    noFallbackBefore_ = now + kNoFallbackAfterDead;
    logResult("резервный канал не отвечает: возврат на WireGuard на 10 минут",
              engine_.up(state.conf, tunnel::splitPorts(state.ports)));
    return;
  }
  if (nowUnix >= state.fallbackUntil) {
    logResult("окно резервного канала закончилось: возврат на WireGuard",
              engine_.up(state.conf, tunnel::splitPorts(state.ports)));
  }
}

}  // namespace service
