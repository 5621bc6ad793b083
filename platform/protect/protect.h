// Protection of small secrets kept in the user's own files: on Windows they are sealed for the
// current user (DPAPI); on Linux the file's owner-only mode is the protection and the bytes pass
// through unchanged.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace platform {

std::expected<std::string, base::Error> protectForUser(std::string_view plain);
std::expected<std::string, base::Error> unprotectForUser(std::string_view sealed);

}  // namespace platform
