// The service body under the service manager: reports its states and turns Stop and Shutdown
// into the end of `serve`.
#pragma once

#include <functional>
#include <stop_token>

#include "base/error.h"
#include "platform/service/service.h"

namespace service {

using Serve = std::function<base::Status(std::stop_token)>;

// Start-pending, then running as soon as `serve` is started; Stop or Shutdown: stop-pending,
// stop `serve`, wait for it, exit 0. When `serve` ends by itself: exit 0, or the service-specific
// exit code 1 when it failed.
platform::ServiceExit execute(platform::ControlQueue& requests, platform::StatusSink& status,
                              const Serve& serve);

}  // namespace service
