// Tests of the client's owner check: a listener on the service's name that belongs to an
// ordinary user (uid 65534 on Linux, the user's own SID on Windows) and answers nothing.
#pragma once

#include <chrono>
#include <memory>

#include "base/error.h"

namespace platform {

class ForeignListener {
 public:
  virtual ~ForeignListener() = default;
  // Waits until the next client has gone and returns how many bytes it sent.
  virtual base::Result<size_t> nextClientBytes(std::chrono::milliseconds wait) = 0;
};

base::Result<std::unique_ptr<ForeignListener>> startForeignListener();

}  // namespace platform
