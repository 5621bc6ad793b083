// The service's side of updating the product: the `update` and `upstate` commands and the
// relaunch of the desktop program after an update.
#pragma once

#include <cstdint>
#include <string>

namespace service {

class SelfUpdate {
 public:
  virtual ~SelfUpdate() = default;
  // Starts the update for the session of process `pid` in the background, unless one runs.
  virtual void startUpdate(uint32_t pid) = 0;
  // The update status text: empty, "get 0", "get 0.42", "run" or "err: ...".
  virtual std::string updateState() = 0;
  // Called once at every start of the service, before its tasks start.
  virtual void relaunch() = 0;
};

}  // namespace service
