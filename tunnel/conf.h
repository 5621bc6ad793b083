// The configuration text of one tunnel and the device settings rendered from it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/net/ip.h"
#include "tunnel/text.h"

namespace tunnel {

struct Conf {
  std::vector<platform::Prefix> addresses;  // host bits kept: the adapter's own addresses
  std::vector<platform::Addr> dns;
  int64_t mtu = 1280;
  std::vector<platform::Prefix> routes;  // network form
  std::string endpoint;                  // set by resolve: "a.b.c.d:port" or "[v6]:port"
  std::vector<std::pair<std::string, std::string>> iface;
  std::map<std::string, std::string> peer;
};

// The system resolver, injected so tests need no DNS.
using Resolver = std::function<base::Result<std::vector<platform::Addr>>(std::string_view host)>;

inline constexpr const char* kIncompleteConf = "неполный файл настроек";
inline constexpr const char* kBadKey = "неверный ключ в файле настроек";

base::Result<Conf> parseConf(std::string_view text);
// parseConf without the check that the keys a tunnel needs are present.
base::Result<Conf> parseConfLoose(std::string_view text);

// The value of the first interface line with this key, or "".
std::string get(const Conf& c, std::string_view key);
// An address (a host prefix) or address/length; `keepHost` keeps the bits beyond the length.
base::Result<platform::Prefix> prefix(std::string_view text, bool keepHost = false);
enum class Base64Alphabet {
  standard,     // "+" and "/", padded with "=" to whole groups of four
  urlUnpadded,  // "-" and "_", no padding
};
// The bytes of Base64 text, nullopt when it is not Base64 of that alphabet.
std::optional<std::string> base64(std::string_view text, Base64Alphabet alphabet);
// Base64 of 32 bytes as 64 lower-case hex digits.
base::Result<std::string> keyHex(std::string_view text);
// Resolves the peer's endpoint and stores its text form in c.endpoint.
base::Result<platform::Endpoint> resolve(Conf& c, const Resolver& resolver);
// The device settings text; needs c.endpoint.
base::Result<std::string> uapi(const Conf& c);
// Every /0 becomes its two halves.
std::vector<platform::Prefix> split(const std::vector<platform::Prefix>& prefixes);

// "host:port" or "[v6]:port" into host (without brackets) and port; bare IPv6 is refused.
std::optional<std::pair<std::string_view, std::string_view>> splitHostPort(std::string_view s);
// host:port text of an endpoint, the host in brackets when it is IPv6.
std::string endpointText(std::string_view host, std::string_view port);

}  // namespace tunnel
