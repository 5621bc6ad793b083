/*
 * Reads and reshapes the device's key=value status text. lastHandshake turns the handshake seconds
 * and nanoseconds into a time point. fallbackStats writes the same seconds key for the fallback
 * channel from okAt. statsText copies the dump without its key lines.
 */
#include <charconv>

#include "tunnel/tunnel.h"

namespace tunnel {
namespace {
int64_t valueOr0(std::string_view v) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  // Empty text, a leading "+" or any trailing character gives 0.
  return ec == std::errc() && end == v.data() + v.size() ? n : 0;
}
}  // namespace

base::TimePoint lastHandshake(wg::Device& dev) {
  auto dump = dev.get();
  if (!dump) return {};
  int64_t sec = 0, nsec = 0;
  forEachPair(*dump, [&](std::string_view key, std::string_view value) {
    if (key == "last_handshake_time_sec") sec = valueOr0(value);
    if (key == "last_handshake_time_nsec") nsec = valueOr0(value);
  });
  // A zero seconds count means no handshake yet, whatever nsec holds.
  if (sec == 0) return {};
  return base::TimePoint(std::chrono::duration_cast<base::TimePoint::duration>(
      std::chrono::seconds(sec) + std::chrono::nanoseconds(nsec)));
}

std::string fallbackStats(bool alt, base::TimePoint okAt) {
  std::string out = alt ? "mode=fb2\n" : "mode=fb\n";
  if (okAt == base::TimePoint{}) return out;
  // Floored to whole seconds: 7.9 s after the epoch gives 7.
  auto seconds = std::chrono::floor<std::chrono::seconds>(okAt.time_since_epoch()).count();
  return out + "last_handshake_time_sec=" + std::to_string(seconds) + "\n";
}

std::string statsText(std::string_view dump) {
  std::string out;
  out.reserve(dump.size());
  while (!dump.empty()) {
    size_t end = dump.find('\n');
    // Each line keeps its line feed; the last one may have none and is kept as it is.
    std::string_view line = dump.substr(0, end == std::string_view::npos ? dump.size() : end + 1);
    if (!line.starts_with("private_key=") && !line.starts_with("preshared_key=")) out += line;
    dump.remove_prefix(line.size());
  }
  return out;
}

}  // namespace tunnel
