// The proxy core on this system: the TUN inbound's flows, each carried by the VLESS outbound.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "platform/tun/tun.h"
#include "proxy/core.h"
#include "proxy/core_config.h"
#include "proxy/outbound.h"

namespace proxy {

using AdapterOpener = std::function<base::Result<std::unique_ptr<platform::TunAdapter>>(
    std::string_view name, int mtu)>;

struct InstanceDeps {
  AdapterOpener openAdapter;
  OutboundDeps outbound;
};

// The system's adapter (opened again when a run left it, with the GUID that derives from its
// name) and the service's own TCP connections.
InstanceDeps platformInstanceDeps();

// Checks the configuration; start() opens the adapter.
base::Result<std::unique_ptr<Instance>> createInstance(const CoreConfig& config, InstanceDeps deps);

}  // namespace proxy
