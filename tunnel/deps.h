// What the engine takes from the platform, handed in so tests can use fakes and a fake clock.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "base/clock.h"
#include "base/stop.h"
#include "platform/firewall/firewall.h"
#include "platform/net/net.h"
#include "platform/tun/tun.h"
#include "proxy/core.h"
#include "tunnel/api.h"
#include "tunnel/check_http.h"
#include "tunnel/conf.h"
#include "wireguard/device.h"

namespace tunnel {

using TunFactory = std::function<base::Result<std::unique_ptr<platform::TunAdapter>>(
    std::string_view name, int mtu)>;
using DeviceFactory = std::function<base::Result<std::unique_ptr<wg::Device>>(
    std::unique_ptr<platform::TunAdapter>, wg::ErrorLogger)>;
using ProxyFactory =
    std::function<base::Result<std::unique_ptr<proxy::Instance>>(const proxy::CoreConfig&)>;
// The LUID of the adapter of that name, which the proxy core made.
using AdapterFinder = std::function<base::Result<platform::Luid>(std::string_view name)>;

struct Deps {
  std::shared_ptr<platform::Net> net;
  std::shared_ptr<platform::Firewall> firewall;
  TunFactory tun;
  DeviceFactory device;
  ProxyFactory proxy;
  AdapterFinder findAdapter;
  Resolver resolve;
  const base::Clock* clock = &base::systemClock();
  // Every wait of the fallback channel: its probe's pace and time-out, the adapter's appearance.
  Sleeper sleep = [](std::stop_token stop, std::chrono::milliseconds d) {
    return base::sleepFor(stop, d);
  };
  CheckUrl checkUrl = parseCheckUrl(kDefaultCheckUrl).value();
  std::chrono::milliseconds followEvery{5000};
  std::chrono::milliseconds rotateEvery{5000};
};

std::unique_ptr<Api> createEngine(Deps deps);
// This system's platform objects with the product's intervals.
Deps platformDeps();

}  // namespace tunnel
