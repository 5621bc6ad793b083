// The update server's description of the newest release, and the checks it must pass before
// anything is downloaded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace service {

// The description is read from this many bytes of the answer at most.
inline constexpr size_t kOfferCap = 65536;
// The largest installer the service downloads (300 MiB).
inline constexpr int64_t kMaxInstallerSize = 314'572'800;

struct Release {
  std::string version;
  int64_t build = 0;
  int64_t size = 0;
  std::string sha256;
  std::string url;
};

// The "windows" entry of latest.json. None when the text does not start with a JSON object whose
// members are all release records (objects whose known members have the right types), or has no
// "windows" entry. What follows the first JSON value is ignored.
std::optional<Release> readOffer(std::string_view text);

// The installer lies under `base`/app/, its hash has 64 characters and its size is 1..300 MiB.
bool offerPassesChecks(const Release& release, std::string_view base);

}  // namespace service
