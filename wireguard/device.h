// The userspace WireGuard device with the obfuscation extensions, driven by the WireGuard
// userspace configuration text.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/tun/tun.h"

namespace wg {

// Receives the device's error messages, one formatted text each; verbose ones are dropped.
using ErrorLogger = std::function<void(std::string_view)>;

class Device {
 public:
  virtual ~Device() = default;
  // Applies a settings text ("set"); the error text says what could not be applied.
  virtual base::Status set(std::string_view uapi) = 0;
  // The status dump ("get"), in the fixed line order of the status table.
  virtual base::Result<std::string> get() = 0;
  virtual base::Status up() = 0;
  // Stops every thread, closes the socket and closes and removes the adapter. Idempotent.
  virtual void close() = 0;
};

// The device on `tun`, with the platform's UDP transport (on Linux every socket carries the
// service's socket mark).
base::Result<std::unique_ptr<Device>> createDevice(std::unique_ptr<platform::TunAdapter> tun,
                                                   ErrorLogger errors);

}  // namespace wg
