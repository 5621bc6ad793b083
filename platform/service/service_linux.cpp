#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>

#include "platform/service/service.h"

namespace platform {
namespace {

// systemd reports state changes itself; the unit is of the simple type.
class NoSink final : public StatusSink {
 public:
  void report(const ServiceStatus&) override {}
};

}  // namespace

bool startedAsService() {
  // systemd gives each started service an invocation id and the pid it started; a process that
  // merely inherited them from a service (a shell in a user's session) has another pid.
  const char* invocation = std::getenv("INVOCATION_ID");
  const char* execPid = std::getenv("SYSTEMD_EXEC_PID");
  return invocation && *invocation && execPid && std::to_string(::getpid()) == execPid;
}

int runAsService(std::string_view, const ServiceBody& body) {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  // Blocked before any thread starts, so every thread inherits it and only the waiter sees them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  ControlQueue controls;
  std::jthread signalWaiter([&](std::stop_token stop) {
    const timespec poll{0, 200'000'000};
    while (!stop.stop_requested()) {
      if (sigtimedwait(&stopSignals, nullptr, &poll) > 0) controls.push(kControlStop);
    }
  });
  NoSink sink;
  ServiceExit exit = body(controls, sink);
  return exit.exitCode == 0 ? 0 : 1;
}

}  // namespace platform
