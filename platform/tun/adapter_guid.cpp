/*
 * Turns an adapter name into a 16-byte identifier by hashing it with MD5, so the same name always
 * yields the same GUID, and prints it as braced GUID text.
 */
#include "platform/tun/adapter_guid.h"

#include <openssl/evp.h>

#include <cstdio>

#include "base/check.h"

namespace platform {

Guid adapterGuid(std::string_view name) {
  Guid guid{};
  unsigned int size = 0;
  // MD5 is a name-to-identifier map here, not a security measure.
  [[maybe_unused]] int ok =
      EVP_Digest(name.data(), name.size(), guid.data(), &size, EVP_md5(), nullptr);
  DCHECK(ok == 1 && size == guid.size());
  return guid;
}

std::string guidText(const Guid& g) {
  // 38 characters for the braces, 32 hex digits and four dashes, plus the terminator.
  char text[39];
  // The first three groups print their bytes reversed, following the little-endian layout of a
  // Windows GUID; the last eight bytes print in order.
  std::snprintf(text, sizeof text,
                "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g[3],
                g[2], g[1], g[0], g[5], g[4], g[7], g[6], g[8], g[9], g[10], g[11], g[12], g[13],
                g[14], g[15]);
  return text;
}

}  // namespace platform
