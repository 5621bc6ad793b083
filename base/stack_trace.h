// The calling thread's stack, for the log lines of faults: one frame a line, as the module, the
// offset in it and, where the module exports it, the function's name.
#pragma once

#include <string>

namespace base {

// The frames of the caller and its callers, newest first; empty where the platform gives none.
std::string stackTrace();

}  // namespace base
