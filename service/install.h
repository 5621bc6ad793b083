// `install` and `uninstall`: the service registered with the system's service manager.
#pragma once

#include <filesystem>

#include "base/error.h"
#include "platform/service/install.h"

namespace service {

// The service as it is registered, running the program at `binary`.
platform::ServiceConfig serviceConfig(const std::filesystem::path& binary);

// Registers (or repoints) the service at this program and restarts it; the saved state stays.
base::Status install();
// Stops and removes the service together with its data folder.
base::Status uninstall();

}  // namespace service
