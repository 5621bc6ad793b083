// The tunnel engine the service runs.
#pragma once

#include <memory>

#include "tunnel/api.h"

namespace tunnel {

// The engine on this system's real platform.
std::unique_ptr<Api> createEngine();

}  // namespace tunnel
