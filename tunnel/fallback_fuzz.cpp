// The fallback description's reader and the configuration built from it, on any text: neither
// may fault, and what the reader accepts either builds or fails with one of the two known texts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tunnel/fallback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto fallback = tunnel::parseFallback(text);
  if (!fallback) return 0;
  // A description the reader passes always names its entry server, port and user.
  if (fallback->host.empty() || fallback->port == 0 || fallback->userId.empty()) std::abort();
  auto config = tunnel::coreConfig("veltrano-tcp", 1280, *fallback);
  if (!config) {
    const std::string& error = config.error().text();
    if (error != tunnel::kBadFallbackKey && error != tunnel::kBadFallbackShortId) std::abort();
    return 0;
  }
  if (config->outbound.port == 0) std::abort();
  return 0;
}
