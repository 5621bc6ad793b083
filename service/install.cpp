#include "service/install.h"

#include "service/commands.h"
#include "service/state.h"

namespace service {

using namespace std::chrono_literals;

platform::ServiceConfig serviceConfig(const std::filesystem::path& binary) {
  return {
      .name = std::string(platform::kServiceName),
      .displayName = std::string(platform::kServiceName),
      .description = "Подключение veltrano",
      .binaryPath = binary,
      // Users may start the service (the app does when it is not running) but not stop or
      // change it; that stays with administrators.
      .accessSddl =
          "D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)"
          "(A;;CCLCSWRPLOCRRC;;;IU)(A;;CCLCSWLOCRRC;;;SU)",
      .restartDelays = {5s, 30s},
      .failureCountReset = 24h,
  };
}

base::Status install() {
  auto binary = platform::programPath();
  if (!binary) return base::fail(binary.error());
  return platform::installService(serviceConfig(*binary));
}

base::Status uninstall() {
  return platform::uninstallService(platform::kServiceName, stateDir());
}

}  // namespace service
