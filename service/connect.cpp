/*
 * Chooses how to bring the tunnel up from a saved State, and reads the handshake time out of
 * engine statistics. connect tries the fallback only while its window is open and falls through to
 * up when that fails; fallbackConfig prepares the fallback's description.
 */
#include "service/connect.h"

#include <algorithm>
#include <charconv>

#include "base/json.h"

namespace service {

base::Status connect(tunnel::Api& engine, const State& state, base::TimePoint now) {
  // Strictly later: a window ending exactly now counts as closed.
  if (!state.fallback.empty() && state.fallbackUntil > base::unixSeconds(now)) {
    // The fallback's error is dropped; only up's result is returned.
    if (engine.upFallback(state.conf, fallbackConfig(state))) return {};
  }
  return engine.up(state.conf, tunnel::splitPorts(state.ports));
}

std::string fallbackConfig(const State& state) {
  if (!state.fallbackAlt) return state.fallback;
  // Parsing without exceptions gives a discarded value on bad text, not an object, so such text is
  // returned unchanged.
  base::Json fb = base::Json::parse(state.fallback, nullptr, false);
  if (!fb.is_object()) return state.fallback;
  auto alt = fb.find("alt");
  if (alt == fb.end() || alt->is_null()) return state.fallback;
  fb["use_alt"] = true;
  // Indent -1 gives one line, and the replace handler substitutes invalid UTF-8 instead of
  // throwing.
  return fb.dump(-1, ' ', false, base::Json::error_handler_t::replace);
}

namespace {
// The largest whole number of seconds TimePoint can hold; the clamp below keeps fromUnixSeconds
// within it.
const int64_t kLatest =
    std::chrono::duration_cast<std::chrono::seconds>(base::TimePoint::max().time_since_epoch())
        .count();
}  // namespace

base::TimePoint lastHandshake(std::string_view stats) {
  constexpr std::string_view kKey = "last_handshake_time_sec=";
  while (!stats.empty()) {
    size_t end = stats.find('\n');
    std::string_view line = stats.substr(0, end);
    // A last line without a newline empties the rest, so the loop ends after it.
    stats = end == std::string_view::npos ? std::string_view() : stats.substr(end + 1);
    if (!line.starts_with(kKey)) continue;
    line.remove_prefix(kKey.size());
    int64_t seconds = 0;
    auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), seconds);
    // The whole value must be digits and positive: "17x", "-4" and "0" are skipped, and a number
    // too large for int64 fails from_chars and is skipped too.
    if (ec == std::errc() && ptr == line.data() + line.size() && seconds > 0) {
      // Beyond the clock's range reads as its far end rather than overflowing.
      return base::fromUnixSeconds(std::min(seconds, kLatest));
    }
  }
  return {};
}

}  // namespace service
