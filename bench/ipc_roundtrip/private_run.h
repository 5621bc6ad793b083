#pragma once

#include "base/error.h"

namespace bench {

// Moves the process into a mount namespace of its own with a fresh tmpfs on /run, so the
// service's socket name can be used without touching the machine's. Needs root.
base::Status enterPrivateRun();

}  // namespace bench
