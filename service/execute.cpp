/*
 * Runs `serve` on a worker thread while the calling thread drains service-manager controls and
 * reports each state change to `status`. The worker raises `served` when `serve` returns or
 * throws, and that ends the control loop. A Stop or Shutdown control instead raises `stop`, then
 * joins the worker.
 */
#include "service/execute.h"

#include <thread>

#include "base/log.h"

namespace service {

platform::ServiceExit execute(platform::ControlQueue& requests, platform::StatusSink& status,
                              const Serve& serve) {
  using platform::ServiceState;
  platform::ServiceStatus current{ServiceState::startPending, 0};
  status.report(current);

  std::stop_source stop;
  std::stop_source served;
  base::Status result;
  // `result` is read only after `task.join()`, which orders the worker's write before that read.
  std::jthread task([&] {
    try {
      result = serve(stop.get_token());
    } catch (...) {
      base::logException("сбой службы");
      result = base::fail("сбой службы");
    }
    served.request_stop();
  });
  current = {ServiceState::running, platform::kAcceptStop | platform::kAcceptShutdown};
  status.report(current);

  while (auto control = requests.next(served.get_token())) {
    switch (*control) {
      case platform::kControlStop:
      case platform::kControlShutdown:
        current = {ServiceState::stopPending, 0};
        status.report(current);
        stop.request_stop();
        task.join();
        return {};
      case platform::kControlInterrogate:
        status.report(current);
        break;
      default:
        break;
    }
  }
  task.join();
  if (!result) return {platform::kServiceSpecificError, 1};
  return {};
}

}  // namespace service
