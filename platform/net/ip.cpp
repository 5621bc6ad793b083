/*
 * Converts IPv4 and IPv6 addresses, prefixes and endpoints between text and the Addr, Prefix and
 * Endpoint structs. Parsing runs from parseAddr, parsePrefix and parseEndpoint down through
 * splitAt and number into parseV4 or parseV6, which build the byte arrays. Formatting runs from
 * the text methods to v4Text or v6Text. IPv4 sits in the first four bytes of Addr::bytes with the
 * rest zero, and IPv6 uses all sixteen in network order. The helpers work on string_view and keep
 * no state.
 */
#include "platform/net/ip.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

namespace platform {
namespace {

// Every address failure from parseAddr gets this message, which quotes the input unchanged.
base::Error badAddr(std::string_view text) {
  return base::Error("неверный IP-адрес: \"" + std::string(text) + "\"");
}

// Reads the whole of s as an unsigned number in the given base. It fails on empty input, on more
// than maxDigits characters, on a sign or on any trailing character, so "1x" and "-4" both give
// nullopt.
std::optional<uint32_t> number(std::string_view s, int base, size_t maxDigits) {
  if (s.empty() || s.size() > maxDigits) return std::nullopt;
  uint32_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Splits at every sep and keeps empty pieces. So "" gives one empty piece and "1.2." gives "1",
// "2" and "", which number later refuses.
std::vector<std::string_view> splitAt(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  while (true) {
    size_t at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<std::array<uint8_t, 4>> parseV4(std::string_view s) {
  auto parts = splitAt(s, '.');
  if (parts.size() != 4) return std::nullopt;
  std::array<uint8_t, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    // a leading zero would be octal to some readers: refuse it rather than guess
    if (parts[i].size() > 1 && parts[i][0] == '0') return std::nullopt;
    auto v = number(parts[i], 10, 3);
    if (!v || *v > 255) return std::nullopt;
    out[i] = static_cast<uint8_t>(*v);
  }
  return out;
}

// Reads the colon-separated groups of one side of "::" into 16-bit words.
bool parseGroups(std::string_view s, std::vector<uint16_t>& words, bool tailMayBeV4) {
  if (s.empty()) return true;
  auto groups = splitAt(s, ':');
  for (size_t i = 0; i < groups.size(); ++i) {
    if (tailMayBeV4 && i + 1 == groups.size() && groups[i].find('.') != std::string_view::npos) {
      auto v4 = parseV4(groups[i]);
      if (!v4) return false;
      words.push_back(static_cast<uint16_t>((*v4)[0] << 8 | (*v4)[1]));
      words.push_back(static_cast<uint16_t>((*v4)[2] << 8 | (*v4)[3]));
      continue;
    }
    auto v = number(groups[i], 16, 4);
    if (!v) return false;
    words.push_back(static_cast<uint16_t>(*v));
  }
  return true;
}

std::optional<std::array<uint8_t, 16>> parseV6(std::string_view s) {
  std::vector<uint16_t> head, tail;
  // Without "::" the text must supply all eight words itself.
  size_t gap = s.find("::");
  if (gap == std::string_view::npos) {
    if (!parseGroups(s, head, true) || head.size() != 8) return std::nullopt;
  } else {
    // A second "::" would leave the length of each zero run open, as in "1::2::3".
    if (s.find("::", gap + 1) != std::string_view::npos) return std::nullopt;
    if (!parseGroups(s.substr(0, gap), head, false) || !parseGroups(s.substr(gap + 2), tail, true))
      return std::nullopt;
    // "::" stands for at least one zero word, so the two sides may hold at most seven words
    // together.
    if (head.size() + tail.size() > 7) return std::nullopt;
    // Pads the head with zeros up to where the tail starts. For "fe80::1" the head [fe80] grows to
    // seven words and the tail [1] becomes the eighth.
    head.resize(8 - tail.size(), 0);
    head.insert(head.end(), tail.begin(), tail.end());
  }
  std::array<uint8_t, 16> out{};
  // Each word is written high byte first.
  for (size_t i = 0; i < 8; ++i) {
    out[2 * i] = static_cast<uint8_t>(head[i] >> 8);
    out[2 * i + 1] = static_cast<uint8_t>(head[i]);
  }
  return out;
}

std::string v4Text(const uint8_t* b) {
  return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
         std::to_string(b[3]);
}

// The IPv4-mapped form is ten zero bytes, then 0xff, 0xff, then the IPv4 address in the last four
// bytes.
bool isMapped(const std::array<uint8_t, 16>& b) {
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::equal(b.begin(), b.begin() + 12, kMapped);
}

std::string v6Text(const std::array<uint8_t, 16>& b) {
  if (isMapped(b)) return "::ffff:" + v4Text(b.data() + 12);
  uint16_t w[8];
  for (int i = 0; i < 8; ++i) w[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  // the longest run of two or more zero words is shortened to "::", the first one on a tie
  int bestAt = -1, bestLen = 1;
  for (int i = 0; i < 8;) {
    if (w[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && w[j] == 0) ++j;
    // The test is strictly greater, and bestLen starts at 1, so a lone zero word never wins and a
    // later run of equal length loses. For "1:0:0:2:0:0:0:3" the run at word 4 with length 3 wins.
    if (j - i > bestLen) bestAt = i, bestLen = j - i;
    i = j;
  }
  std::string out;
  char buf[8];
  for (int i = 0; i < 8; ++i) {
    if (i == bestAt) {
      out += "::";
      // Skips the rest of the zero run; the loop's ++i then lands on the first word after it.
      i += bestLen - 1;
      continue;
    }
    // A colon goes between words, but not at the start or right after "::".
    if (!out.empty() && out.back() != ':') out += ':';
    // Writes lowercase hex without leading zeros, at most four digits, so the eight-byte buffer is
    // enough.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, w[i], 16);
    out.append(buf, end);
  }
  return out;
}

}  // namespace

// An IPv4 address checks only its four bytes.
bool Addr::isUnspecified() const {
  for (int i = 0; i < bits() / 8; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

Addr Addr::unmapped() const {
  // IPv4 and unmapped IPv6 addresses come back as they are.
  if (!v6 || !isMapped(bytes)) return *this;
  return v4(bytes[12], bytes[13], bytes[14], bytes[15]);
}

std::string Addr::text() const {
  return v6 ? v6Text(bytes) : v4Text(bytes.data());
}

// Clears host bits byte by byte. keep is how many leading bits of byte i survive, and the low byte
// of 0xff00 >> keep is that mask. For /121, byte 15 gets keep 1 and mask 0x80, so ff becomes 80;
// earlier bytes get keep 8 and later ones keep 0.
Prefix Prefix::network() const {
  Prefix p = *this;
  for (int i = 0; i < 16; ++i) {
    int keep = std::clamp(bits - 8 * i, 0, 8);
    p.addr.bytes[i] &= static_cast<uint8_t>(0xff00 >> keep);
  }
  return p;
}

std::string Prefix::text() const {
  return addr.text() + "/" + std::to_string(bits);
}

std::string Endpoint::text() const {
  std::string host = addr.text();
  // IPv6 gets brackets so that the colon before the port can be told apart from the address's own
  // colons.
  return (addr.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

base::Result<Addr> parseAddr(std::string_view text) {
  // Any colon marks IPv6; text without one must be a dotted quad.
  if (text.find(':') == std::string_view::npos) {
    auto v4 = parseV4(text);
    if (!v4) return std::unexpected(badAddr(text));
    return Addr::v4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
  }
  auto v6 = parseV6(text);
  if (!v6) return std::unexpected(badAddr(text));
  return Addr{true, *v6};
}

base::Result<Prefix> parsePrefix(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos)
    return base::fail("неверный префикс: \"" + std::string(text) + "\"");
  auto addr = parseAddr(text.substr(0, slash));
  if (!addr) return std::unexpected(addr.error());
  // The length is decimal, up to three digits, and at most the family's width of 32 or 128. An
  // empty or negative length fails here.
  auto bits = number(text.substr(slash + 1), 10, 3);
  if (!bits || static_cast<int>(*bits) > addr->bits())
    return base::fail("неверная длина префикса: \"" + std::string(text) + "\"");
  // The address keeps its host bits; network() clears them.
  return Prefix{*addr, static_cast<int>(*bits)};
}

base::Result<Endpoint> parseEndpoint(std::string_view text) {
  auto bad = [&] { return base::fail("неверный адрес с портом: \"" + std::string(text) + "\""); };
  // The port follows the last colon, so an IPv6 host keeps its own colons.
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return bad();
  std::string_view host = text.substr(0, colon);
  // Brackets are stripped only when both ends have one.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return bad();  // IPv6 without brackets: where the port starts is a guess
  }
  auto addr = parseAddr(host);
  auto port = number(text.substr(colon + 1), 10, 5);
  // Address and port are both read before either is checked, and every failure gives the same
  // message.
  if (!addr || !port || *port > 65535) return bad();
  return Endpoint{addr->unmapped(), static_cast<uint16_t>(*port)};
}

}  // namespace platform
