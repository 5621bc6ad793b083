/*
 * Turns a configuration file's text into device settings lines of the form key=value with a
 * newline after each, plus the adapter's addresses and MTU. Interface settings come first, then
 * replace_peers, then the one peer's settings starting at public_key. That order matters because
 * keys after public_key apply to that peer. Any parse or key error returns a failure with no
 * partial result.
 */
#include "lab/wgpeer/peer_conf.h"

#include "tunnel/conf.h"

namespace lab {

base::Result<PeerSetup> peerSetup(std::string_view confText) {
  auto conf = tunnel::parseConfLoose(confText);
  if (!conf) return base::fail(conf.error());
  PeerSetup out;
  out.addresses = conf->addresses;
  // The parsed MTU is narrowed to int for PeerSetup.
  out.mtu = static_cast<int>(conf->mtu);
  auto line = [&](std::string_view key, std::string_view value) {
    out.uapi.append(key).append("=").append(value).append("\n");
  };
  // Keys are converted from the file's form to hex. A missing key fails here, since the lookup
  // yields an empty value.
  auto key = tunnel::keyHex(tunnel::get(*conf, "privatekey"));
  if (!key) return base::fail(key.error());
  line("private_key", *key);
  if (auto port = tunnel::get(*conf, "listenport"); !port.empty()) line("listen_port", port);
  // These settings are copied through only when present, always in this fixed order regardless of
  // their order in the file.
  for (const char* k : {"jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"})
    if (auto v = tunnel::get(*conf, k); !v.empty()) line(k, v);
  line("replace_peers", "true");
  // Looks up peer keys as stored by the parser; a missing key gives an empty string.
  auto peerValue = [&](const char* k) {
    auto it = conf->peer.find(k);
    return it == conf->peer.end() ? std::string() : it->second;
  };
  auto pub = tunnel::keyHex(peerValue("publickey"));
  if (!pub) return base::fail(pub.error());
  line("public_key", *pub);
  if (auto psk = peerValue("presharedkey"); !psk.empty()) {
    auto hex = tunnel::keyHex(psk);
    if (!hex) return base::fail(hex.error());
    line("preshared_key", *hex);
  }
  if (auto ep = peerValue("endpoint"); !ep.empty()) line("endpoint", ep);
  if (auto ka = peerValue("persistentkeepalive"); !ka.empty())
    line("persistent_keepalive_interval", ka);
  // Placed before the allowed_ip lines, so they replace the peer's earlier list rather than adding
  // to it.
  line("replace_allowed_ips", "true");
  // One allowed_ip line per route, each written as its prefix text.
  for (const auto& route : conf->routes) line("allowed_ip", route.text());
  return out;
}

}  // namespace lab
