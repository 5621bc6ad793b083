// The guard: looks at the tunnel at a fixed interval and keeps the wanted tunnel up, moving to
// the fallback channel when WireGuard handshakes stop and back when the fallback window ends.
#pragma once

#include <chrono>
#include <filesystem>
#include <mutex>
#include <stop_token>

#include "base/clock.h"
#include "base/stop.h"
#include "service/state.h"
#include "tunnel/api.h"

namespace service {

class Guard {
 public:
  static constexpr std::chrono::seconds kInterval{5};

  // Starts its memory now; `tunnelLock` is the lock every tunnel change holds.
  Guard(tunnel::Api& engine, const base::Clock& clock, base::StoppableMutex& tunnelLock,
        std::filesystem::path statePath);

  // Ticks every `interval` until `stop` is raised.
  void run(std::stop_token stop, std::chrono::milliseconds interval = kInterval);

  // One round at `now`: notes a wake-up after a long gap, then ticks. A fault ends the round only.
  void step(base::TimePoint now);

 private:
  void tick(base::TimePoint now);
  void reconnect(base::TimePoint now, const State& state);
  void watch(base::TimePoint now, const tunnel::ModeInfo& mode, State state);

  tunnel::Api& engine_;
  const base::Clock& clock_;
  base::StoppableMutex& tunnelLock_;
  const std::filesystem::path statePath_;

  int failures_ = 0;
  base::TimePoint nextAttempt_{};
  base::TimePoint resumed_{};
  base::TimePoint noFallbackBefore_{};
  base::TimePoint previous_;
};

}  // namespace service
