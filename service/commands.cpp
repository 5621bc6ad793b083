/*
 * Maps the command line's actions to install, uninstall and a console run, and gives the service
 * manager its body. Both runs build a Product and serve on its server until the stop token asks it
 * to stop. Members are built in declaration order, so the engine and update exist before the
 * Server that refers to them.
 */
#include "service/commands.h"

#include <memory>

#include "base/clock.h"
#include "service/execute.h"
#include "service/install.h"
#include "service/log_file.h"
#include "service/self_update_service.h"
#include "service/server.h"
#include "service/state.h"
#include "tunnel/engine.h"

namespace service {
namespace {

// The service with its real collaborators.
struct Product {
  ServiceLog log{stateDir() / "korvid.log"};
  std::unique_ptr<tunnel::Api> engine = tunnel::createEngine();
  ServiceSelfUpdate update{productSelfUpdateDeps()};
  // The server refers to *engine and update, which are built before it and destroyed after it.
  Server server{{.engine = *engine,
                 .update = update,
                 .clock = base::systemClock(),
                 .statePath = statePath(),
                 .listen = servicePipe()}};
};

base::Status run() {
  Product product;
  // A default-constructed stop_token has no stop state, so no stop is ever requested.
  return product.server.serve(std::stop_token());  // from a console nobody stops it
}

}  // namespace

base::Status command(std::string_view action) {
  if (action == "install") return install();
  if (action == "uninstall") return uninstall();
  if (action == "run") return run();
  return base::fail("команды: install | uninstall | run");
}

int runService() {
  return platform::runAsService(
      platform::kServiceName, [](platform::ControlQueue& requests, platform::StatusSink& status) {
        // Built inside the body, so the service's collaborators live only while the service
        // manager runs it.
        Product product;
        return execute(requests, status,
                       [&](std::stop_token stop) { return product.server.serve(stop); });
      });
}

}  // namespace service
