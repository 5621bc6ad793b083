/*
 * Writes and reads destinations of the form "tcp:host:port" or "udp:host:port", with IPv6 hosts in
 * brackets. parseDestination refuses text that text() could not have written, and its error
 * carries the whole text and a reason.
 */
#include "proxy/destination.h"

#include <algorithm>
#include <charconv>

#include "platform/net/ip.h"

namespace proxy {
namespace {

// The VLESS address field gives a name one length byte.
constexpr size_t kMaxNameLength = 255;

// Letters, digits, '-', '.' and '_'; a colon is not among them, so an IPv6 literal without
// brackets is refused as a name.
bool isNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string Destination::text() const {
  std::string prefix = network == Network::tcp ? "tcp:" : "udp:";
  // Names can't contain ':', so only an IPv6 literal does, and it alone gets brackets.
  bool v6 = host.find(':') != std::string::npos;
  return prefix + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

base::Result<Destination> parseDestination(std::string_view text) {
  auto bad = [&](std::string_view why) {
    return base::fail("неверное назначение \"" + std::string(text) + "\": " + std::string(why));
  };
  Destination d;
  if (text.starts_with("tcp:")) {
    d.network = Network::tcp;
  } else if (text.starts_with("udp:")) {
    d.network = Network::udp;
  } else {
    return bad("ожидается tcp: или udp: в начале");
  }
  std::string_view rest = text.substr(4);
  // The last colon, so the colons inside a bracketed IPv6 host stay in the host:
  // "[2001:db8::1]:443" splits just before 443.
  size_t colon = rest.rfind(':');
  if (colon == std::string_view::npos) return bad("нет порта");
  std::string_view host = rest.substr(0, colon);
  std::string_view port = rest.substr(colon + 1);
  unsigned value = 0;
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars must consume the whole text: "8x" stops at 'x' and is refused.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value == 0 ||
      value > 65535)
    return bad("порт должен быть числом от 1 до 65535");
  d.port = static_cast<uint16_t>(value);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    auto addr = platform::parseAddr(host);
    if (!addr || !addr->v6) return bad("в скобках ожидается адрес IPv6");
  } else if (host.empty() || host.size() > kMaxNameLength ||
             !std::all_of(host.begin(), host.end(), isNameCharacter)) {
    return bad("неверное имя узла");
  }
  d.host = std::string(host);
  return d;
}

}  // namespace proxy
