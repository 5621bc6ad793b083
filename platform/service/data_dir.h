// The service's data folder and crash-safe replacement of the files in it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace platform {

// %ProgramData%\veltrano on Windows, /var/lib/veltrano on Linux.
std::filesystem::path serviceDataDir();

// Creates `dir` (and its parents) so that only the system and administrators (root) can enter
// it; everything created inside inherits that. An existing folder keeps its own protection.
base::Status createServiceDataDir(const std::filesystem::path& dir);

// Writes `content` to `tmp`, flushes it to the disk and renames it over `target`, so `target`
// is always either its old or its new content, whole.
base::Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& tmp,
                         std::string_view content);

}  // namespace platform
