/*
 * Moves the device's peer endpoint along a list of ports while handshakes are missing. peerOf
 * reads the peer's key and endpoint. Rotation::tick decides when the next port is due and builds
 * the update text. watch runs tick on a background task owned by the tunnel.
 */
#include "base/check.h"
#include "base/log.h"
#include "base/stop.h"
#include "tunnel/tunnel.h"

namespace tunnel {

PeerInfo peerOf(std::string_view settings) {
  PeerInfo info;
  std::string_view endpoint;
  // Later lines overwrite earlier ones, so the last key and endpoint win.
  forEachPair(settings, [&](std::string_view key, std::string_view value) {
    if (key == "public_key") info.publicKey = value;
    if (key == "endpoint") endpoint = value;
  });
  if (auto parts = splitHostPort(endpoint)) {
    info.host = parts->first;
    info.port = parts->second;
  }
  return info;
}

std::optional<std::string> Rotation::tick(base::TimePoint now, base::TimePoint handshake) {
  using std::chrono::seconds;
  // A handshake older than the last switch, the zero time included, means none on this port:
  // switch after 15 s. Otherwise switch after 180 s of silence.
  bool due =
      handshake < switchedAt ? now - switchedAt > seconds(15) : now - handshake > seconds(180);
  if (!due) return std::nullopt;
  DCHECK(ports.size() >= 2);  // watch rotates only when there is another port to move to
  index = (index + 1) % ports.size();
  switchedAt = now;
  return "public_key=" + publicKey +
         "\nupdate_only=true\nendpoint=" + endpointText(host, ports[index]) + "\n";
}

std::stop_source watch(Tunnel& t, wg::Device& dev, std::string_view settings,
                       const std::vector<std::string>& ports) {
  std::stop_source stop;
  PeerInfo peer = peerOf(settings);
  if (peer.publicKey.empty() || peer.host.empty() || ports.size() < 2) return stop;
  Rotation r{ports, 0, t.deps.clock->now(), peer.publicKey, peer.host};
  // When the current port is not in the list, index stays 0, so the first switch goes to ports[1].
  for (size_t i = 0; i < ports.size(); ++i)
    if (ports[i] == peer.port) r.index = i;
  const base::Clock& clock = *t.deps.clock;
  auto every = t.deps.rotateEvery;
  // The task owns its rotation; the device outlives it because a tunnel joins its tasks first.
  t.tasks.emplace_back([token = stop.get_token(), &dev, &clock, every, r]() mutable {
    while (base::sleepFor(token, every)) {
      auto text = r.tick(clock.now(), lastHandshake(dev));
      if (!text) continue;
      auto st = dev.set(*text);
      // The port is logged even when dev.set failed, with the error text appended.
      base::log("нет рукопожатий: точка входа переходит на порт " + r.ports[r.index] +
                (st ? "" : ", не удалось: " + st.error().text()));
    }
  });
  return stop;
}

}  // namespace tunnel
