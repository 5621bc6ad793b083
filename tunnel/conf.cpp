/*
 * Reads a WireGuard-style INI text into a Conf and builds from it the text settings the engine
 * takes. read feeds each line to Reader, which tracks the current section. In [Interface],
 * address, dns and mtu become typed fields and other keys are kept in iface in order. Every [Peer]
 * key goes into the peer map, and allowedips also into routes. parseConf additionally requires the
 * private key, the peer's public key and an endpoint. resolve fills c.endpoint, which uapi emits
 * along with the keys turned from base64 into hex.
 */
#include "tunnel/conf.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace tunnel {
namespace {

// ASCII only: bytes outside 'A'..'Z' pass through unchanged.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::optional<int64_t> decimal(std::string_view s) {
  // A leading '+' is accepted here, since from_chars alone refuses it; the rest must be digits to
  // the end.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Maps one base64 character to its 6-bit value, or -1; only the values 62 and 63 differ between
// the two alphabets.
int sextet(char c, Base64Alphabet alphabet) {
  bool url = alphabet == Base64Alphabet::urlUnpadded;
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (url ? '-' : '+')) return 62;
  if (c == (url ? '_' : '/')) return 63;
  return -1;
}

// section holds the last header line lowercased with its brackets, so "[Peer]" matches "[peer]".
struct Reader {
  Conf conf;
  std::string section;

  base::Status line(std::string_view raw) {
    // '#' starts a comment anywhere on the line, including inside a value.
    raw = trimSpace(raw.substr(0, raw.find('#')));
    if (raw.empty()) return {};
    if (raw[0] == '[') {
      section = lower(raw);
      return {};
    }
    size_t eq = raw.find('=');
    // Lines without '=' are ignored rather than refused.
    if (eq == std::string_view::npos) return {};
    std::string key = lower(trimSpace(raw.substr(0, eq)));
    std::string value(trimSpace(raw.substr(eq + 1)));
    // Keys outside the two known sections are dropped.
    if (section == "[interface]") return interfaceLine(std::move(key), std::move(value));
    if (section == "[peer]") return peerLine(std::move(key), std::move(value));
    return {};
  }

  base::Status interfaceLine(std::string key, std::string value) {
    if (key == "address") {
      for (const std::string& item : list(value)) {
        // Addresses keep their host bits (keepHost), and one bad item fails the whole parse.
        auto p = prefix(item, true);
        if (!p) return std::unexpected(p.error());
        conf.addresses.push_back(*p);
      }
    } else if (key == "dns") {
      for (const std::string& item : list(value))
        if (auto a = platform::parseAddr(item)) conf.dns.push_back(*a);
    } else if (key == "mtu") {
      // An invalid MTU is skipped, so conf.mtu keeps its previous value.
      if (auto v = decimal(value)) conf.mtu = *v;
    } else {
      // Other keys keep their order and any duplicates; get returns the first.
      conf.iface.emplace_back(std::move(key), std::move(value));
    }
    return {};
  }

  base::Status peerLine(std::string key, std::string value) {
    if (key == "allowedips") {
      for (const std::string& item : list(value)) {
        // Routes go through prefix without keepHost, so each is replaced by its network().
        auto p = prefix(item);
        if (!p) return std::unexpected(p.error());
        conf.routes.push_back(*p);
      }
    }
    // Every peer key, allowedips included, is also stored as raw text. A repeated key overwrites
    // the earlier value, while routes accumulate.
    conf.peer[key] = std::move(value);
    return {};
  }
};

// An absent key reads as empty, which parseConf and uapi treat as missing.
std::string peerValue(const Conf& c, const std::string& key) {
  auto it = c.peer.find(key);
  return it == c.peer.end() ? std::string() : it->second;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view s) {
  std::string_view host, port;
  if (s.starts_with('[')) {
    size_t close = s.find(']');
    // A bracketed host must be followed by ':'; the port after it may be empty.
    if (close == std::string_view::npos || s.substr(close + 1, 1) != ":") return std::nullopt;
    host = s.substr(1, close - 1);
    port = s.substr(close + 2);
  } else {
    size_t colon = s.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = s.substr(0, colon);
    port = s.substr(colon + 1);
    // The last colon splits the text, and a colon left in the host refuses unbracketed IPv6 such
    // as "fd00::1:51820".
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty()) return std::nullopt;
  return std::pair{host, port};
}

namespace {

base::Result<Conf> read(std::string_view text) {
  Reader r;
  while (true) {
    size_t nl = text.find('\n');
    // The text after the last '\n' is read before the loop breaks, so the final line needs no
    // newline.
    if (auto st = r.line(text.substr(0, nl)); !st) return std::unexpected(st.error());
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return std::move(r.conf);
}

}  // namespace

std::string endpointText(std::string_view host, std::string_view port) {
  // Any colon marks an IPv6 host, which gets brackets: ("fd00::1", "8080") gives "[fd00::1]:8080".
  if (host.find(':') != std::string_view::npos)
    return "[" + std::string(host) + "]:" + std::string(port);
  return std::string(host) + ":" + std::string(port);
}

// Skips parseConf's completeness check, so a text without keys or an endpoint still parses.
base::Result<Conf> parseConfLoose(std::string_view text) {
  return read(text);
}

base::Result<Conf> parseConf(std::string_view text) {
  auto c = read(text);
  if (!c) return c;
  if (get(*c, "privatekey").empty() || peerValue(*c, "publickey").empty() ||
      peerValue(*c, "endpoint").empty())
    return base::fail(kIncompleteConf);
  return c;
}

std::string get(const Conf& c, std::string_view key) {
  // Matches the key exactly against keys Reader lowercased, so callers pass lowercase; the first
  // occurrence wins.
  for (const auto& [k, v] : c.iface)
    if (k == key) return v;
  return {};
}

base::Result<platform::Prefix> prefix(std::string_view text, bool keepHost) {
  if (text.find('/') == std::string_view::npos) {
    // A scoped IPv6 address names its interface on the issuing side only: the zone is dropped.
    if (text.find(':') != std::string_view::npos) text = text.substr(0, text.find('%'));
    auto a = platform::parseAddr(text);
    if (!a) return std::unexpected(a.error());
    // A bare address becomes a prefix of its full width through bits().
    return platform::Prefix{*a, a->bits()};
  }
  auto p = platform::parsePrefix(text);
  // Parse errors pass through unchanged; with keepHost the prefix is returned as written.
  if (!p || keepHost) return p;
  return p->network();
}

std::optional<std::string> base64(std::string_view s, Base64Alphabet alphabet) {
  if (alphabet == Base64Alphabet::standard) {
    // Standard input must be a multiple of 4 long; up to two trailing '=' are stripped, and sextet
    // refuses any '=' left.
    if (s.size() % 4 != 0) return std::nullopt;
    s.remove_suffix(s.ends_with("==") ? 2 : s.ends_with('=') ? 1 : 0);
  }
  // A lone last character carries fewer than 8 bits.
  if (s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = sextet(c, alphabet);
    if (v < 0) return std::nullopt;
    // acc is never masked: older bits shift out of the 32-bit word, and the char cast keeps the 8
    // just completed. Example: "QQ" gives 16, then 16<<6|16 = 1040 with 12 bits; 1040>>4 = 65, the
    // byte 'A'.
    acc = acc << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(acc >> bits);
    }
  }
  return out;
}

base::Result<std::string> keyHex(std::string_view text) {
  auto raw = base64(text, Base64Alphabet::standard);
  // A key must decode to exactly 32 bytes, for example 44 characters ending in one '=' (43×6 = 258
  // bits). Its hex is 64 lowercase digits.
  if (!raw || raw->size() != 32) return base::fail(kBadKey);
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : *raw) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  return hex;
}

base::Result<platform::Endpoint> resolve(Conf& c, const Resolver& resolver) {
  std::string text = peerValue(c, "endpoint");
  auto parts = splitHostPort(text);
  if (!parts) return base::fail("неверный адрес точки входа: \"" + text + "\"");
  auto [host, portText] = *parts;
  uint32_t port = 0;
  // The port is parsed as uint32_t, so 70000 parses and is refused by the range check; an empty
  // port is refused too.
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535)
    return base::fail("неверный порт точки входа: \"" + std::string(portText) + "\"");

  platform::Addr addr;
  // A literal address skips the resolver.
  if (auto literal = platform::parseAddr(host)) {
    addr = *literal;
  } else {
    auto found = resolver(host);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return base::fail("адрес не найден: " + std::string(host));
    // The first resolved address that is IPv4, mapped forms included, wins; otherwise the first
    // address of any kind.
    auto v4 = std::find_if(found->begin(), found->end(),
                           [](const platform::Addr& a) { return a.unmapped().isV4(); });
    addr = v4 != found->end() ? *v4 : found->front();
  }
  // The address is stored unmapped, so a v4-mapped address is written as plain IPv4. uapi emits
  // c.endpoint, so resolve must run before it.
  platform::Endpoint e{addr.unmapped(), static_cast<uint16_t>(port)};
  c.endpoint = e.text();
  return e;
}

base::Result<std::string> uapi(const Conf& c) {
  auto priv = keyHex(get(c, "privatekey"));
  if (!priv) return std::unexpected(priv.error());
  std::string out = "private_key=" + *priv + "\n";
  // These optional interface keys are copied verbatim, only when non-empty and in this fixed
  // order.
  for (const char* key : {"jc", "jmin", "jmax", "s1", "s2", "h1", "h2", "h3", "h4"}) {
    std::string v = get(c, key);
    if (!v.empty()) out += std::string(key) + "=" + v + "\n";
  }
  out += "replace_peers=true\n";
  auto pub = keyHex(peerValue(c, "publickey"));
  if (!pub) return std::unexpected(pub.error());
  out += "public_key=" + *pub + "\n";
  if (std::string psk = peerValue(c, "presharedkey"); !psk.empty()) {
    auto hex = keyHex(psk);
    if (!hex) return std::unexpected(hex.error());
    out += "preshared_key=" + *hex + "\n";
  }
  out += "endpoint=" + c.endpoint + "\n";
  std::string keepalive = peerValue(c, "persistentkeepalive");
  // Without PersistentKeepalive the interval defaults to 25.
  out +=
      "persistent_keepalive_interval=" + (keepalive.empty() ? std::string("25") : keepalive) + "\n";
  out += "replace_allowed_ips=true\n";
  for (const platform::Prefix& p : c.routes) out += "allowed_ip=" + p.text() + "\n";
  return out;
}

std::vector<platform::Prefix> split(const std::vector<platform::Prefix>& prefixes) {
  std::vector<platform::Prefix> out;
  for (const platform::Prefix& p : prefixes) {
    if (!p.isDefault()) {
      out.push_back(p);
    } else if (p.addr.isV4()) {
      out.push_back({platform::Addr::v4(0, 0, 0, 0), 1});
      out.push_back({platform::Addr::v4(128, 0, 0, 0), 1});
    } else {
      platform::Addr high = platform::unspecified(true);
      // The IPv6 upper half is the unspecified address with its first byte set to 0x80.
      high.bytes[0] = 0x80;
      out.push_back({platform::unspecified(true), 1});
      out.push_back({high, 1});
    }
  }
  return out;
}

}  // namespace tunnel
