/*
 * Builds the engine's real dependencies from the platform, WireGuard and proxy layers. The probe's
 * check URL comes from an environment variable, with the default used when the variable is unset
 * or fails to parse.
 */
#include <cstdlib>

#include "base/log.h"
#include "platform/tun/adapter_guid.h"
#include "proxy/instance.h"
#include "tunnel/deps.h"
#include "tunnel/engine.h"

namespace tunnel {
namespace {

// Where the lab points the fallback channel's probe at a server of its own.
constexpr const char* kCheckUrlVariable = "VELTRANO_CHECK_URL";

// An unset variable gives the default silently; an unparseable one logs its parse error and also
// gives the default.
CheckUrl checkUrlSetting() {
  CheckUrl standard = parseCheckUrl(kDefaultCheckUrl).value();
  const char* text = std::getenv(kCheckUrlVariable);
  if (!text) return standard;
  auto url = parseCheckUrl(text);
  if (url) return *url;
  base::log(std::string(kCheckUrlVariable) + " не принят (" + url.error().text() +
            "), проверка связи идёт по " + kDefaultCheckUrl);
  return standard;
}

}  // namespace

Deps platformDeps() {
  Deps d;
  d.net = platform::createNet();
  d.firewall = platform::createFirewall();
  d.tun = platform::createTun;
  d.device = wg::createDevice;
  d.proxy = [](const proxy::CoreConfig& config) {
    return proxy::createInstance(config, proxy::platformInstanceDeps());
  };
  // A found adapter's GUID is mapped to a LUID through the same net object the engine uses,
  // captured by value.
  d.findAdapter = [net = d.net](std::string_view name) {
    return platform::findAdapter(name,
                                 [&net](std::string_view guid) { return net->luidFromGuid(guid); });
  };
  d.resolve = platform::resolveHost;
  d.checkUrl = checkUrlSetting();
  return d;
}

std::unique_ptr<Api> createEngine() {
  return createEngine(platformDeps());
}

}  // namespace tunnel
