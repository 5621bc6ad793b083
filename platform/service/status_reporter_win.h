// The service's status as the control manager hears it, with progress while a start or a stop
// is pending.
#pragma once

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class StatusReporter {
 public:
  using Set = std::function<void(const SERVICE_STATUS&)>;

  // `set` hands a status to the manager. While a state is pending it is handed again every
  // `beat` with the next checkpoint, `maxBeats` times at most: the manager sees the service at
  // work while its stop waits for a tunnel being built, yet a stop that hangs for good still
  // shows as hung once the beats end and the wait hint passes.
  StatusReporter(Set set, std::chrono::milliseconds beat, int maxBeats);
  ~StatusReporter();
  StatusReporter(const StatusReporter&) = delete;
  StatusReporter& operator=(const StatusReporter&) = delete;

  void report(DWORD state, DWORD controls, DWORD exitCode = NO_ERROR, DWORD serviceExitCode = 0);

 private:
  static bool pending(DWORD state) {
    return state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  }
  void beat();

  const Set set_;
  const std::chrono::milliseconds interval_;
  const int maxBeats_;
  std::mutex mu_;  // guards what follows, and orders the calls of set_
  std::condition_variable cv_;
  SERVICE_STATUS current_{};
  int beats_ = 0;
  bool ending_ = false;
  std::thread beater_;
};

}  // namespace platform
