// The installer's download: streamed to its file and hashed as it arrives, stopped as soon as
// more than the declared size came.
#pragma once

#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>

#include "base/error.h"
#include "service/self_update_offer.h"

namespace service {

// Given each new status text while the download runs ("get 0.42").
using Progress = std::function<void(const std::string& status)>;

// Downloads `release` to `path` (made afresh). Succeeds only when exactly `size` bytes with the
// hash `sha256` (either letter case) arrived. Failures carry the text the status shows; the file
// is left for the caller to delete.
base::Status download(const Release& release, const std::filesystem::path& path,
                      const Progress& progress, std::stop_token stop);

}  // namespace service
