// Running under the system's service manager: the Windows service control manager, or systemd.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

#include "base/stop.h"

namespace platform {

// States and controls in the service control manager's numbers; the Linux backend speaks them too.
enum class ServiceState : uint32_t { stopped = 1, startPending = 2, stopPending = 3, running = 4 };
inline constexpr uint32_t kControlStop = 1;
inline constexpr uint32_t kControlInterrogate = 4;
inline constexpr uint32_t kControlShutdown = 5;
inline constexpr uint32_t kAcceptStop = 1;
inline constexpr uint32_t kAcceptShutdown = 4;
// The exit code that says "see the service-specific exit code".
inline constexpr uint32_t kServiceSpecificError = 1066;

struct ServiceStatus {
  ServiceState state = ServiceState::stopped;
  uint32_t controlsAccepted = 0;
  bool operator==(const ServiceStatus&) const = default;
};

// What the manager reports together with the final stopped state.
struct ServiceExit {
  uint32_t exitCode = 0;
  uint32_t serviceExitCode = 0;
  bool operator==(const ServiceExit&) const = default;
};

class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual void report(const ServiceStatus& status) = 0;
};

// Controls from the manager in arrival order: its handler pushes, the service body takes.
class ControlQueue {
 public:
  void push(uint32_t control) {
    {
      std::lock_guard lock(m_);
      controls_.push_back(control);
    }
    cv_.notify_all();
  }
  // The next control, or nothing once `stop` is requested while none is waiting.
  std::optional<uint32_t> next(std::stop_token stop) {
    std::unique_lock lock(m_);
    if (!base::wait(cv_, lock, stop, [this] { return !controls_.empty(); })) return std::nullopt;
    uint32_t control = controls_.front();
    controls_.pop_front();
    return control;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<uint32_t> controls_;
};

using ServiceBody = std::function<ServiceExit(ControlQueue&, StatusSink&)>;

// True when the service manager started this process as the service.
bool startedAsService();

// Runs `body` as the service `name` and reports it stopped when the body returns. Returns the
// process's exit code. Windows: the service dispatcher; Linux: SIGTERM and SIGINT become Stop.
int runAsService(std::string_view name, const ServiceBody& body);

}  // namespace platform
