/*
 * Turns the update server's JSON description into the Release of its "windows" entry. The text and
 * integer helpers leave the default value when a member is missing or null, and fail when a member
 * is present with the wrong type. Every entry, whatever its platform, goes through release(), so
 * one badly typed entry refuses the whole description. offerPassesChecks is a separate step that
 * decides whether a parsed release may be downloaded.
 */
#include "service/self_update_offer.h"

#include <sstream>

#include "base/json.h"

namespace service {
namespace {

using base::Json;

bool text(const Json& j, const char* key, std::string& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool integer(const Json& j, const char* key, int64_t& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return true;
  if (it->is_number_unsigned()) {
    // An unsigned value above INT64_MAX, such as 9223372036854775808, is refused rather than
    // wrapped to a negative number.
    if (it->get<uint64_t>() > uint64_t(INT64_MAX)) return false;
  } else if (!it->is_number_integer()) {
    return false;
  }
  out = it->get<int64_t>();
  return true;
}

std::optional<Release> release(const Json& j) {
  Release r;
  // A null entry gives the defaults. readOffer still does not take a null "windows" entry as the
  // offer.
  if (j.is_null()) return r;
  if (!j.is_object() || !text(j, "version", r.version) || !integer(j, "build", r.build) ||
      !integer(j, "size", r.size) || !text(j, "sha256", r.sha256) || !text(j, "url", r.url))
    return std::nullopt;
  return r;
}

}  // namespace

std::optional<Release> readOffer(std::string_view body) {
  Json doc;
  try {
    std::istringstream in{std::string(body)};
    in >> doc;  // reads the first value only
  } catch (const Json::exception&) {
    return std::nullopt;
  }
  if (!doc.is_object()) return std::nullopt;
  std::optional<Release> windows;
  for (const auto& [platform, entry] : doc.items()) {
    auto r = release(entry);
    if (!r) return std::nullopt;
    if (platform == "windows" && !entry.is_null()) windows = std::move(r);
  }
  return windows;
}

bool offerPassesChecks(const Release& r, std::string_view base) {
  // A plain prefix comparison, so scheme, host, port and letter case must match exactly. A URL
  // equal to the prefix itself also passes.
  const std::string prefix = std::string(base) + "/app/";
  return r.url.starts_with(prefix) && r.sha256.size() == 64 && r.size >= 1 &&
         r.size <= kMaxInstallerSize;
}

}  // namespace service
