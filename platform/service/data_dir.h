// The service's data folder and crash-safe replacement of the files in it.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/error.h"

namespace platform {

// %ProgramData%\veltrano on Windows, /var/lib/veltrano on Linux.
std::filesystem::path serviceDataDir();

// Creates `dir` (and its parents) so that only the system and administrators (root) can enter
// it; everything created inside inherits that. Anyone may have made `dir` first: an existing one
// is taken only when it is a real folder (not a link) owned by the system or administrators
// (root), and gets that protection again; anything else is refused.
base::Status createServiceDataDir(const std::filesystem::path& dir);
// The same check without making or changing anything: succeeds only when `dir` exists and is
// the service's own folder. For reading, which happens far more often than writing.
base::Status checkServiceDataDir(const std::filesystem::path& dir);

// Removes `dir` with everything in it. A link (symlink, junction) is removed itself, never
// followed: nothing outside `dir` is touched. Anything else at `dir` that createServiceDataDir
// would refuse is refused and left to its owner. A missing `dir` is success.
base::Status removeServiceDataDir(const std::filesystem::path& dir);

// Writes `content` to `tmp`, flushes it to the disk and renames it over `target`, so `target`
// is always either its old or its new content, whole.
base::Status replaceFile(const std::filesystem::path& target, const std::filesystem::path& tmp,
                         std::string_view content);

}  // namespace platform
