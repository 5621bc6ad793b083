// The service's recovery settings in the form the service control manager takes.
#pragma once

#include <windows.h>

#include <vector>

#include "platform/service/install.h"

namespace platform {

// Restarts after the delays of the configuration, and neither a reboot message nor a command:
// those are given as empty texts, which remove what an earlier install or an administrator left
// (a null text would keep it).
class RecoverySettings {
 public:
  explicit RecoverySettings(const ServiceConfig& config);
  RecoverySettings(const RecoverySettings&) = delete;
  RecoverySettings& operator=(const RecoverySettings&) = delete;

  // Points into this object.
  SERVICE_FAILURE_ACTIONSW* get() { return &settings_; }

 private:
  std::vector<SC_ACTION> actions_;
  wchar_t none_[1] = L"";
  SERVICE_FAILURE_ACTIONSW settings_{};
};

}  // namespace platform
