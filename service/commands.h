// The service program's actions: the command line, and the body run by the service manager.
#pragma once

#include <string_view>

#include "base/error.h"
#include "platform/service/service_name.h"

namespace service {

// "install", "uninstall" or "run"; anything else fails with the usage text.
base::Status command(std::string_view action);

// Runs the service under the service manager; returns the process's exit code.
int runService();

}  // namespace service
