// The service's work: the IPC listener with its accept loop and background tasks (`serve`), and
// the command handler (`handle`).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

#include "base/clock.h"
#include "base/error.h"
#include "base/stop.h"
#include "ipc/ipc.h"
#include "platform/pipe/pipe.h"
#include "service/self_update.h"
#include "tunnel/api.h"

namespace service {

using Listen = std::function<base::Result<std::unique_ptr<platform::PipeListener>>()>;

struct ServerDeps {
  tunnel::Api& engine;
  SelfUpdate& update;
  const base::Clock& clock;
  std::filesystem::path statePath;
  Listen listen;  // creates the listener on the service's pipe
  std::chrono::milliseconds guardInterval{std::chrono::seconds(5)};
  std::chrono::milliseconds acceptRetry{100};
};

// The product's listener: the service's pipe with its security descriptor.
Listen servicePipe();

class Server {
 public:
  explicit Server(ServerDeps deps);

  // Runs the service until `stop` is raised; fails only when the listener cannot be created.
  // Takes the tunnel down before it returns. At most Connections::kCap clients are served at
  // once; commands still waiting for the tunnel lock when `stop` comes are answered with an
  // error, not run.
  base::Status serve(std::stop_token stop);

  ipc::Response handle(const ipc::Request& req);

 private:
  ipc::Response up(const ipc::Request& req);
  ipc::Response down();
  void restore();

  ServerDeps deps_;
  // Serialises every change of the tunnel and of the saved state; waiting for it gives up on a
  // stop.
  base::StoppableMutex tunnelLock_;
  std::stop_token stop_;  // of the running serve; set before any connection is taken
};

}  // namespace service
