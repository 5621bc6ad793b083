/*
 * Parses the fallback entry's JSON description into a Fallback and turns that into the proxy
 * core's config. Members match in any letter case and null counts as missing, so absent fields
 * keep their defaults; a field of the wrong type fails with a message shaped like the JSON
 * reader's own, and after reading, a host, a non-zero port and a user id are required. coreConfig
 * then checks the key and short id and picks either the alternative xhttp transport or the main
 * port with the vision flow.
 */
#include "tunnel/fallback.h"

#include <algorithm>
#include <cstring>

#include "base/json.h"
#include "tunnel/conf.h"
#include "tunnel/text.h"

namespace tunnel {
namespace {

using base::Json;

// The member named `key` in any letter case, null when missing or null. Between spellings of
// one key the last in the reader's order (ascending) wins: the all-lower-case one when present.
const Json* member(const Json& object, std::string_view key) {
  const Json* found = nullptr;
  for (const auto& [name, value] : object.items())
    if (!value.is_null() && sameText(name, key)) found = &value;
  return found;
}

// Worded like the reader's own type errors, with the member's name.
base::Error wrongType(std::string_view key, std::string_view wanted, const Json& value) {
  return base::Error("\"" + std::string(key) + "\": type must be " + std::string(wanted) +
                     ", but is " + value.type_name());
}

base::Status readText(const Json& object, std::string_view key, std::string& out) {
  const Json* value = member(object, key);
  // A missing member leaves out untouched and succeeds.
  if (!value) return {};
  if (!value->is_string()) return base::fail(wrongType(key, "string", *value));
  out = value->get<std::string>();
  return {};
}

base::Status readPort(const Json& object, uint16_t& out) {
  const Json* value = member(object, "port");
  if (!value) return {};
  // Negative and fractional numbers are not unsigned and fail, and 65536 fails the bound; 0 passes
  // here, but parseFallback rejects a zero top-level port.
  if (!value->is_number_unsigned() || value->get<uint64_t>() > UINT16_MAX)
    return base::fail(wrongType("port", "an integer from 0 to 65535", *value));
  out = static_cast<uint16_t>(value->get<uint64_t>());
  return {};
}

base::Status readFlag(const Json& object, std::string_view key, bool& out) {
  const Json* value = member(object, key);
  if (!value) return {};
  if (!value->is_boolean()) return base::fail(wrongType(key, "boolean", *value));
  out = value->get<bool>();
  return {};
}

base::Status readAlt(const Json& object, std::optional<FallbackAlt>& out) {
  const Json* value = member(object, "alt");
  // Without alt the optional stays empty; with it, out is set only after both its fields read.
  if (!value) return {};
  if (!value->is_object()) return base::fail(wrongType("alt", "object", *value));
  FallbackAlt alt;
  if (auto s = readPort(*value, alt.port); !s) return s;
  if (auto s = readText(*value, "path", alt.path); !s) return s;
  out = std::move(alt);
  return {};
}

base::Status readFields(const Json& object, Fallback& fb) {
  // Read in a fixed order, so the first bad field decides the error.
  for (auto [key, field] : {std::pair{"host", &fb.host},
                            {"pub", &fb.publicKey},
                            {"sid", &fb.shortId},
                            {"sni", &fb.serverName},
                            {"id", &fb.userId}}) {
    if (auto s = readText(object, key, *field); !s) return s;
  }
  if (auto s = readPort(object, fb.port); !s) return s;
  if (auto s = readAlt(object, fb.alt); !s) return s;
  return readFlag(object, "use_alt", fb.useAlt);
}

base::Result<Json> decode(std::string_view text) {
  try {
    return Json::parse(text);
  } catch (const Json::exception& e) {
    // Parse exceptions become an error carrying the reader's message.
    return base::fail(e.what());
  }
}

// Pairs of hex digits fill the array from the front and the rest stays zero; an odd length, more
// than 16 digits or a non-hex digit fails. Example: "a1b2" gives bytes a1 and b2 followed by six
// zeros.
std::optional<std::array<uint8_t, 8>> shortIdBytes(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::array<uint8_t, 8> out{};
  if (hex.size() % 2 != 0 || hex.size() > 2 * out.size()) return std::nullopt;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]), low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    out[i / 2] = static_cast<uint8_t>(high << 4 | low);
  }
  return out;
}

}  // namespace

base::Result<Fallback> parseFallback(std::string_view text) {
  auto json = decode(text);
  if (!json) return base::fail(json.error());
  Fallback fb;
  // Null passes this check along with objects.
  if (!json->is_object() && !json->is_null())
    return base::fail("type must be object, but is " + std::string(json->type_name()));
  if (auto s = readFields(*json, fb); !s) return base::fail(s.error());
  if (fb.host.empty() || fb.port == 0 || fb.userId.empty()) return base::fail(kIncompleteFallback);
  return fb;
}

base::Result<proxy::CoreConfig> coreConfig(std::string_view adapterName, int64_t mtu,
                                           const Fallback& fallback) {
  proxy::CoreConfig config;
  // The key must decode to exactly the core's key size.
  auto key = base64(fallback.publicKey, Base64Alphabet::urlUnpadded);
  if (!key || key->size() != config.outbound.reality.publicKey.size())
    return base::fail(kBadFallbackKey);
  auto shortId = shortIdBytes(fallback.shortId);
  if (!shortId) return base::fail(kBadFallbackShortId);

  config.inbound.adapterName = adapterName;
  config.inbound.mtu = mtu;
  proxy::VlessOutbound& out = config.outbound;
  out.address = fallback.host;
  out.user.id = fallback.userId;
  out.reality.serverName = fallback.serverName;
  std::memcpy(out.reality.publicKey.data(), key->data(), key->size());
  out.reality.shortId = *shortId;
  // The alternative needs use_alt, an alt object and a non-zero alt port; otherwise the main port
  // with the vision flow is used, even when use_alt is set.
  bool alternative = fallback.useAlt && fallback.alt && fallback.alt->port > 0;
  if (alternative) {
    out.port = fallback.alt->port;
    out.transport.kind = proxy::TransportKind::xhttp;
    out.transport.path = fallback.alt->path;
  } else {
    out.port = fallback.port;
    out.user.flow = proxy::Flow::vision;
  }
  return config;
}

}  // namespace tunnel
