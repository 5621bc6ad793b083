#include "tunnel/deps.h"
#include "tunnel/engine.h"

namespace tunnel {

Deps platformDeps() {
  Deps d;
  d.net = platform::createNet();
  d.firewall = platform::createFirewall();
  d.tun = platform::createTun;
  d.device = wg::createDevice;
  d.resolve = platform::resolveHost;
  return d;
}

std::unique_ptr<Api> createEngine() {
  return createEngine(platformDeps());
}

}  // namespace tunnel
