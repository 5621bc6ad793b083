// Installing, restarting and removing the service with the system's service manager.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct ServiceConfig {
  std::string name;
  std::string displayName;
  std::string description;
  std::filesystem::path binaryPath;
  // Who may do what with the service object (SDDL, its DACL is applied). Linux: local users may
  // start the service through a polkit rule, the same right this gives interactive users.
  std::string accessSddl;
  // Restart delays after the first, second and every later failure.
  std::vector<std::chrono::seconds> restartDelays;
  std::chrono::seconds failureCountReset{0};
};

// Full path of the running program.
base::Result<std::filesystem::path> programPath();

// Creates the service or points the existing one at `binaryPath`, stops it, waits for it to stop
// and starts it. The saved state of the service stays.
base::Status installService(const ServiceConfig& config);

// Stops the service, waits, removes `dataDir` with everything in it and deletes the service. A
// service that does not exist is nothing to remove: success, and `dataDir` stays.
base::Status uninstallService(std::string_view name, const std::filesystem::path& dataDir);

// Polls the service's state until it is stopped or the polls run out.
inline constexpr int kStopPolls = 40;
inline constexpr std::chrono::milliseconds kStopPollInterval{250};

}  // namespace platform
