// The fallback description (a JSON object) and the proxy-core configuration built from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "proxy/core_config.h"

namespace tunnel {

// The alternative path: XHTTP on a port of its own.
struct FallbackAlt {
  uint16_t port = 0;
  std::string path;
};

struct Fallback {
  std::string host;       // entry server: a host name or an IP address
  uint16_t port = 0;      // its TCP port on the plain path
  std::string publicKey;  // REALITY key, Base64 of the URL alphabet without padding
  std::string shortId;    // hexadecimal, at most 16 digits, may be empty
  std::string serverName;
  std::string userId;  // VLESS, a UUID in text form
  std::optional<FallbackAlt> alt;
  bool useAlt = false;
};

inline constexpr const char* kIncompleteFallback = "неполные параметры запасного входа";
inline constexpr const char* kBadFallbackKey = "неверный ключ запасного входа";
inline constexpr const char* kBadFallbackShortId = "неверный shortId запасного входа";

// Keys match in any letter case and unknown ones are ignored; a null member counts as missing.
// Bad JSON fails with the JSON reader's own message, a member of the wrong type (a port too: an
// integer from 0 to 65535) with one in its words that names the member.
base::Result<Fallback> parseFallback(std::string_view text);

// Checks the key and the short id; the alternative path is taken when asked for and offered.
base::Result<proxy::CoreConfig> coreConfig(std::string_view adapterName, int64_t mtu,
                                           const Fallback& fallback);

}  // namespace tunnel
