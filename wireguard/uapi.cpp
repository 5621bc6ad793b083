// The userspace configuration text: "set" lines applied all at once or not at all, and the
// status dump of "get".
#include <charconv>
#include <cstdio>
#include <optional>
#include <vector>

#include "wireguard/device_impl.h"

namespace wg {
namespace {

constexpr const char* kObfuscationKeys[] = {"jc", "jmin", "jmax", "s1", "s2",
                                            "h1", "h2",   "h3",   "h4"};

std::optional<Key> parseHexKey(std::string_view s) {
  // Exactly 64 hex digits are required, and each pair must parse in full.
  if (s.size() != 64) return std::nullopt;
  Key k;
  for (size_t i = 0; i < 32; ++i) {
    auto [p, ec] = std::from_chars(s.data() + 2 * i, s.data() + 2 * i + 2, k[i], 16);
    if (ec != std::errc() || p != s.data() + 2 * i + 2) return std::nullopt;
  }
  return k;
}

std::string hexKey(const Key& k) {
  std::string out(64, '0');
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < 32; ++i) {
    out[2 * i] = kDigits[k[i] >> 4];
    out[2 * i + 1] = kDigits[k[i] & 15];
  }
  return out;
}

template <class T>
std::optional<T> parseNumber(std::string_view s) {
  T v;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string must be a number; an out-of-range value such as listen_port=70000 also fails.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

base::Error badValue(std::string_view key) {
  return base::Error("неверное значение " + std::string(key) + " в настройках устройства");
}

}  // namespace

struct DeviceImpl::ParsedSet {
  struct PeerOp {
    Key pub{};
    bool remove = false;
    bool updateOnly = false;
    std::optional<Key> psk;
    std::optional<Endpoint> endpoint;
    std::optional<uint16_t> keepalive;
    bool replaceAllowed = false;
    std::vector<Prefix> allowed;
  };
  std::optional<Key> privateKey;
  std::optional<uint16_t> listenPort;
  bool replacePeers = false;
  std::optional<uint32_t> obfuscation[9];
  std::vector<PeerOp> peers;
};

namespace {

base::Status parseDeviceLine(std::string_view key, std::string_view value,
                             DeviceImpl::ParsedSet& out);

}  // namespace

base::Status DeviceImpl::set(std::string_view text) {
  ParsedSet update;
  ParsedSet::PeerOp* peer = nullptr;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    // Both LF and CRLF line ends are accepted, and blank lines are skipped.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos)
      return base::fail("строка настроек без знака =: " + std::string(line.substr(0, 64)));
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "public_key") {
      auto k = parseHexKey(value);
      if (!k) return base::fail(badValue(key));
      // Each public_key line opens a new peer; later lines belong to it until the next public_key
      // line.
      peer = &update.peers.emplace_back();
      peer->pub = *k;
      continue;
    }
    // Device keys are accepted only before the first public_key line; after it they fall through
    // to the peer keys and are rejected as unknown.
    if (!peer) {
      if (auto st = parseDeviceLine(key, value, update); !st) return st;
      continue;
    }
    if (key == "remove" || key == "update_only" || key == "replace_allowed_ips") {
      if (value != "true") return base::fail(badValue(key));
      (key == "remove"        ? peer->remove
       : key == "update_only" ? peer->updateOnly
                              : peer->replaceAllowed) = true;
    } else if (key == "preshared_key") {
      peer->psk = parseHexKey(value);
      if (!peer->psk) return base::fail(badValue(key));
    } else if (key == "endpoint") {
      auto e = platform::parseEndpoint(value);
      if (!e) return base::fail(badValue(key));
      peer->endpoint = *e;
    } else if (key == "persistent_keepalive_interval") {
      peer->keepalive = parseNumber<uint16_t>(value);
      if (!peer->keepalive) return base::fail(badValue(key));
    } else if (key == "allowed_ip") {
      auto p = platform::parsePrefix(value);
      if (!p) return base::fail(badValue(key));
      // Each prefix is stored in its network() form.
      peer->allowed.push_back(p->network());
    } else if (key == "protocol_version") {
      if (value != "1") return base::fail(badValue(key));
    } else {
      return base::fail("неизвестный ключ настроек: " + std::string(key.substr(0, 64)));
    }
  }
  // Nothing is changed unless every line parsed; only then is the exclusive lock taken, which
  // waits out the send and timer threads.
  std::unique_lock lock(configMu_);
  return apply(update);
}

namespace {

base::Status parseDeviceLine(std::string_view key, std::string_view value,
                             DeviceImpl::ParsedSet& out) {
  if (key == "private_key") {
    out.privateKey = parseHexKey(value);
    if (!out.privateKey) return base::fail(badValue(key));
  } else if (key == "listen_port") {
    out.listenPort = parseNumber<uint16_t>(value);
    if (!out.listenPort) return base::fail(badValue(key));
  } else if (key == "fwmark") {
    // The socket always carries the service's own mark; only "no mark" is accepted here.
    if (value != "0" && !value.empty()) return base::fail(badValue(key));
  } else if (key == "replace_peers") {
    if (value != "true") return base::fail(badValue(key));
    out.replacePeers = true;
  } else {
    for (size_t i = 0; i < std::size(kObfuscationKeys); ++i) {
      if (key != kObfuscationKeys[i]) continue;
      out.obfuscation[i] = parseNumber<uint32_t>(value);
      if (!out.obfuscation[i]) return base::fail(badValue(key));
      return {};
    }
    return base::fail("неизвестный ключ настроек: " + std::string(key.substr(0, 64)));
  }
  return {};
}

}  // namespace

base::Status DeviceImpl::apply(ParsedSet& update) {
  Obfuscation obf = obf_;
  uint32_t* fields[] = {&obf.jc,   &obf.jmin, &obf.jmax, &obf.s1,  &obf.s2,
                        &obf.h[0], &obf.h[1], &obf.h[2], &obf.h[3]};
  for (size_t i = 0; i < 9; ++i) {
    if (!update.obfuscation[i]) continue;
    *fields[i] = *update.obfuscation[i];
    if (i >= 5) obf.hSet[i - 5] = true;
  }
  // Every check that can fail (validation, rebinding) runs before the first change to the device,
  // so a failed set leaves it as it was.
  if (auto st = obf.validate(); !st) return st;
  // Rebinding happens only when the port changes and a socket is already open; otherwise only the
  // new port number is stored.
  if (update.listenPort && *update.listenPort != listenPort_ && socket()) {
    if (auto st = bind(*update.listenPort); !st) return st;
  }

  obf_ = obf;
  if (update.listenPort) listenPort_ = *update.listenPort;
  if (update.privateKey && (!haveIdentity_ || *update.privateKey != identity_.priv)) {
    // An all-zero key clears the identity: no public key is derived and sendInitiation sends
    // nothing.
    haveIdentity_ = !isZero(*update.privateKey);
    identity_.priv = *update.privateKey;
    identity_.pub = haveIdentity_ ? publicFrom(identity_.priv) : Key{};
    cookieChecker_.init(identity_.pub);
    // Handshakes made under the old key are worthless now.
    for (auto& [key, peer] : peers_) {
      std::lock_guard pl(peer->mu);
      peer->clearKeys(indices_);
    }
  }
  auto removePeer = [&](std::map<Key, std::unique_ptr<Peer>>::iterator it) {
    {
      std::lock_guard pl(it->second->mu);
      it->second->clearKeys(indices_);
    }
    allowed_.removePeer(it->second.get());
    indices_.removePeer(it->second.get());
    return peers_.erase(it);
  };
  if (update.replacePeers) {
    // Every existing peer is removed before this set's peer lines are applied, so those lines
    // build the new peer list.
    for (auto it = peers_.begin(); it != peers_.end();) it = removePeer(it);
  }
  for (auto& op : update.peers) {
    auto it = peers_.find(op.pub);
    if (op.remove) {
      if (it != peers_.end()) removePeer(it);
      continue;
    }
    if (it == peers_.end()) {
      // An update_only peer that does not exist is skipped, and so is the device's own public key.
      if (op.updateOnly || (haveIdentity_ && op.pub == identity_.pub)) continue;
      it = peers_.emplace(op.pub, std::make_unique<Peer>(op.pub)).first;
    }
    Peer& peer = *it->second;
    {
      std::lock_guard pl(peer.mu);
      if (op.psk) peer.psk = *op.psk;
      if (op.endpoint) peer.roamTo({*op.endpoint, {}});
      if (op.keepalive) peer.persistentKeepalive = *op.keepalive;
    }
    // Without replace_allowed_ips the new prefixes are added to the ones the peer already had.
    if (op.replaceAllowed) allowed_.removePeer(&peer);
    for (const Prefix& p : op.allowed) allowed_.insert(p, &peer);
  }
  return {};
}

base::Result<std::string> DeviceImpl::get() {
  std::string out;
  auto line = [&](std::string_view key, const std::string& value) {
    out.append(key).append("=").append(value).append("\n");
  };
  // The socket is fetched before the shared lock is taken; the port printed is the bound socket's,
  // and it is left out when no socket exists.
  auto sock = socket();
  std::shared_lock lock(configMu_);
  if (haveIdentity_) line("private_key", hexKey(identity_.priv));
  if (sock) line("listen_port", std::to_string(sock->port()));
  const uint32_t counts[] = {obf_.jc, obf_.jmin, obf_.jmax, obf_.s1, obf_.s2};
  for (size_t i = 0; i < 5; ++i)
    if (counts[i]) line(kObfuscationKeys[i], std::to_string(counts[i]));
  for (size_t i = 0; i < 4; ++i)
    if (obf_.hSet[i]) line(kObfuscationKeys[5 + i], std::to_string(obf_.h[i]));
  for (const auto& [key, peer] : peers_) {
    line("public_key", hexKey(key));
    std::lock_guard pl(peer->mu);
    // The preshared key is always printed, zero when none was set.
    line("preshared_key", hexKey(peer->psk));
    line("protocol_version", "1");
    if (peer->endpoint) line("endpoint", peer->endpoint->text());
    int64_t ns = peer->lastHandshakeNs.load();
    // The handshake time is kept in nanoseconds and split, e.g. 1'500'000'000 prints sec 1 and
    // nsec 500000000.
    line("last_handshake_time_sec", std::to_string(ns / 1'000'000'000));
    line("last_handshake_time_nsec", std::to_string(ns % 1'000'000'000));
    line("tx_bytes", std::to_string(peer->txBytes.load()));
    line("rx_bytes", std::to_string(peer->rxBytes.load()));
    line("persistent_keepalive_interval", std::to_string(peer->persistentKeepalive));
    for (const Prefix& p : allowed_.prefixesOf(peer.get())) line("allowed_ip", p.text());
  }
  return out;
}

}  // namespace wg
