/*
 * Copies the bytes unchanged in both directions and never fails; the file mode is the protection
 * here.
 */
#include "platform/protect/protect.h"

namespace platform {

std::expected<std::string, base::Error> protectForUser(std::string_view plain) {
  return std::string(plain);
}

std::expected<std::string, base::Error> unprotectForUser(std::string_view sealed) {
  return std::string(sealed);
}

}  // namespace platform
