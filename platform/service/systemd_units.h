// The files that make the program a systemd service: the unit and the polkit rule.
#pragma once

#include <string>

#include "platform/service/install.h"

namespace platform {

// "/etc/systemd/system/NAME.service": restarts the program after a failure, starts at boot.
std::string systemdUnit(const ServiceConfig& config);

// A polkit rule that lets local users start (not stop, not change) the unit.
std::string polkitStartRule(std::string_view unitName);

}  // namespace platform
