/*
 * Parses and prints the text forms of addresses used by the configuration: dotted IPv4 with no
 * leading zeros, and IPv6 with at most one '::' and an optional dotted IPv4 tail. It also handles
 * prefixes, whose host bits are cleared, and endpoints, whose IPv6 hosts must be bracketed. IPv6
 * is read as 16-bit groups before and after '::', and zeros fill the gap. Addresses are stored
 * byte by byte in network order. Printing gives the shortest IPv6 form by collapsing the longest
 * run of two or more zero groups.
 */
#include "platform/wireguard/ip.h"

#include <charconv>
#include <cstdio>
#include <vector>

namespace wg {
namespace {

// Only 1 to 5 plain digits are taken, with no sign or spaces, and the value must not exceed `max`;
// five digits cover the port limit of 65535.
bool parseDecimal(std::string_view s, unsigned max, unsigned& out) {
  if (s.empty() || s.size() > 5) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size() && out <= max;
}

bool parseV4(std::string_view s, uint8_t* out) {
  for (int i = 0; i < 4; ++i) {
    // The fourth part runs to the end, so a fifth dotted part stays inside it and fails as
    // non-digits: '1.2.3.4.5' leaves '4.5' for part four.
    size_t dot = i < 3 ? s.find('.') : s.size();
    if (dot == std::string_view::npos) return false;
    std::string_view part = s.substr(0, dot);
    unsigned v;
    if (part.size() > 3 || (part.size() > 1 && part[0] == '0') || !parseDecimal(part, 255, v))
      return false;
    out[i] = static_cast<uint8_t>(v);
    s = i < 3 ? s.substr(dot + 1) : std::string_view();
  }
  return true;
}

bool parseGroups(std::string_view s, std::vector<uint16_t>& groups, bool allowV4Tail) {
  if (s.empty()) return true;
  while (true) {
    size_t colon = s.find(':');
    std::string_view part = s.substr(0, colon);
    if (colon == std::string_view::npos && allowV4Tail &&
        part.find('.') != std::string_view::npos) {
      uint8_t v4[4];
      if (!parseV4(part, v4)) return false;
      groups.push_back(uint16_t(v4[0] << 8 | v4[1]));
      groups.push_back(uint16_t(v4[2] << 8 | v4[3]));
      return true;
    }
    if (part.empty() || part.size() > 4) return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), v, 16);
    if (ec != std::errc() || p != part.data() + part.size()) return false;
    groups.push_back(static_cast<uint16_t>(v));
    if (colon == std::string_view::npos) return true;
    s = s.substr(colon + 1);
  }
}

bool parseV6(std::string_view s, uint8_t* out) {
  // Zone suffixes such as '%1' are refused.
  if (s.find('%') != std::string_view::npos) return false;
  std::vector<uint16_t> head, tail;
  // Only the first '::' splits the text; a second one leaves an empty group in the tail, so
  // '1::2::3' fails.
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(s, head, true) || head.size() != 8) return false;
  } else {
    if (!parseGroups(s.substr(0, gap), head, false)) return false;
    if (!parseGroups(s.substr(gap + 2), tail, true)) return false;
    // '::' must stand for at least one zero group, so head and tail together hold at most seven
    // groups.
    if (head.size() + tail.size() > 7) return false;
  }
  std::array<uint16_t, 8> all{};
  for (size_t i = 0; i < head.size(); ++i) all[i] = head[i];
  // The tail is right-aligned: 'fd00::2' puts fd00 in group 0 and 2 in group 7, with zeros
  // between.
  for (size_t i = 0; i < tail.size(); ++i) all[8 - tail.size() + i] = tail[i];
  for (int i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(all[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(all[i]);
  }
  return true;
}

}  // namespace

std::optional<IpAddress> parseIp(std::string_view s) {
  IpAddress a;
  // Any colon means IPv6; otherwise the text is read as dotted IPv4.
  if (s.find(':') == std::string_view::npos) {
    if (!parseV4(s, a.bytes.data())) return std::nullopt;
    return a;
  }
  a.v6 = true;
  if (!parseV6(s, a.bytes.data())) return std::nullopt;
  return a;
}

std::string formatIp(const IpAddress& a) {
  char buf[64];
  if (!a.v6) {
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    return buf;
  }
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = uint16_t(a.bytes[2 * i] << 8 | a.bytes[2 * i + 1]);
  // bestLen starts at 1, so only runs of two or more zero groups collapse; the strict > keeps the
  // first of two equal runs, while a longer later run wins, as in '1:0:0:2::3'.
  int bestAt = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i > bestLen) bestAt = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      i += bestLen - 1;
      continue;
    }
    // A separator goes before each group unless the text already ends in ':', as it does right
    // after '::'.
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(buf, sizeof buf, "%x", g[i]);
    out += buf;
  }
  return out;
}

std::optional<Prefix> parsePrefix(std::string_view s) {
  size_t slash = s.find('/');
  auto addr = parseIp(s.substr(0, slash));
  if (!addr) return std::nullopt;
  unsigned max = addr->v6 ? 128 : 32, bits = max;
  if (slash != std::string_view::npos && !parseDecimal(s.substr(slash + 1), max, bits))
    return std::nullopt;
  Prefix p{*addr, static_cast<uint8_t>(bits)};
  for (unsigned i = bits; i < max; ++i) p.addr.bytes[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
  return p;
}

std::string formatPrefix(const Prefix& p) {
  return formatIp(p.addr) + "/" + std::to_string(p.bits);
}

std::optional<Endpoint> parseEndpoint(std::string_view s) {
  // The last colon splits off the port, so IPv6 hosts need brackets; an unbracketed host that
  // still holds a colon, such as '2001:db8::1:443', is refused.
  size_t colon = s.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = s.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::nullopt;
  }
  unsigned port;
  auto addr = parseIp(host);
  if (!addr || !parseDecimal(s.substr(colon + 1), 65535, port)) return std::nullopt;
  return Endpoint{unmapped(*addr), static_cast<uint16_t>(port)};
}

std::string formatEndpoint(const Endpoint& e) {
  std::string host = formatIp(e.addr);
  return (e.addr.v6 ? "[" + host + "]" : host) + ":" + std::to_string(e.port);
}

IpAddress unmapped(const IpAddress& a) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  // The mapped form is ten zero bytes followed by two 0xff bytes, with the IPv4 address in the
  // last four bytes.
  if (!a.v6 || !std::equal(kMapped, kMapped + 12, a.bytes.begin())) return a;
  IpAddress v4;
  std::copy(a.bytes.begin() + 12, a.bytes.end(), v4.bytes.begin());
  return v4;
}

}  // namespace wg
