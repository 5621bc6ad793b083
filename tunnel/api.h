// What the service needs of the tunnel engine; the service takes it by reference so its tests can
// hand in a fake.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace tunnel {

enum class Kind { none, wireguard, fallback };

struct ModeInfo {
  Kind kind = Kind::none;
  base::TimePoint since{};  // start of the running tunnel; zero when none runs
};

class Api {
 public:
  virtual ~Api() = default;
  // Both first take down whatever tunnel is up.
  virtual base::Status up(std::string_view conf, const std::vector<std::string>& ports) = 0;
  virtual base::Status upFallback(std::string_view conf, std::string_view fallback) = 0;
  virtual void down() = 0;
  virtual ModeInfo mode() = 0;
  virtual std::string stats() = 0;
  virtual std::string lastError() = 0;
};

// The ports text ("51820, 443,8443") as its items: trimmed, empty ones dropped, order kept.
std::vector<std::string> splitPorts(std::string_view ports);

}  // namespace tunnel
