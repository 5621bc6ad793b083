// Errors both backends of the pipe report in the same words.
#pragma once

#include "base/error.h"

namespace platform {

base::Error pipeTimeout();
base::Error noHandle();
base::Error notSystemOwned();
// Another live listener already serves the name.
base::Error nameTaken();

}  // namespace platform
