/*
 * Hands the service's status to the manager, and on a thread of its own repeats a pending status
 * every beat with the next checkpoint. report and the beater share current_ and beats_ under mu_,
 * and set_ runs under that lock, so statuses reach the manager in order.
 */
#include "platform/service/status_reporter_win.h"

namespace platform {

// beater_ is the last member, so its thread starts only after all the state it reads is set.
StatusReporter::StatusReporter(Set set, std::chrono::milliseconds beat, int maxBeats)
    : set_(std::move(set)),
      interval_(beat),
      maxBeats_(maxBeats),
      beater_([this] { this->beat(); }) {}

StatusReporter::~StatusReporter() {
  {
    std::lock_guard lock(mu_);
    ending_ = true;
  }
  cv_.notify_all();
  beater_.join();
}

void StatusReporter::report(DWORD state, DWORD controls, DWORD exitCode, DWORD serviceExitCode) {
  std::lock_guard lock(mu_);
  current_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  current_.dwCurrentState = state;
  current_.dwControlsAccepted = controls;
  current_.dwWin32ExitCode = exitCode;
  current_.dwServiceSpecificExitCode = serviceExitCode;
  // A pending state starts its checkpoints at 1 and promises the next one within the hint.
  current_.dwCheckPoint = pending(state) ? 1 : 0;
  // The hint spans five beats: a one-second beat promises the next checkpoint within 5000 ms.
  current_.dwWaitHint = pending(state) ? static_cast<DWORD>(interval_.count() * 5) : 0;
  // Each new state gets the full maxBeats again.
  beats_ = 0;
  set_(current_);
}

void StatusReporter::beat() {
  std::unique_lock lock(mu_);
  while (!ending_) {
    cv_.wait_for(lock, interval_);
    if (ending_ || !pending(current_.dwCurrentState) || beats_ >= maxBeats_) continue;
    ++beats_;
    ++current_.dwCheckPoint;
    set_(current_);
  }
}

}  // namespace platform
