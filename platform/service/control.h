// Starting the service as an ordinary user may: through the system's service manager, with the
// rights to start it and to see whether it runs, and nothing more.
#pragma once

#include <memory>
#include <string_view>

#include "base/error.h"

namespace platform {

class ServiceHandle {
 public:
  virtual ~ServiceHandle() = default;
  // Asks the manager to start the service; it may be starting or running already.
  virtual base::Status start() = 0;
  // Whether the manager reports the service running.
  virtual base::Result<bool> running() = 0;
};

class ServiceManager {
 public:
  virtual ~ServiceManager() = default;
  // Fails with base::kErrServiceDoesNotExist when no service has that name.
  virtual base::Result<std::unique_ptr<ServiceHandle>> openService(std::string_view name) = 0;
};

// The local service manager, opened with the connect right only.
base::Result<std::unique_ptr<ServiceManager>> connectServiceManager();

}  // namespace platform
