// Processes the service starts outside itself: the installer, detached and hidden, and the
// desktop program in a signed-in user's session. Windows: WTS and CreateProcessAsUser; Linux:
// logind's graphical session of a user.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

// The session of process `pid`, the number launchIn takes: its Windows session, on Linux the
// user id that owns it. 0 when the process is not found.
uint32_t sessionOfProcess(uint32_t pid);

// Starts `program` with `args`, detached from the caller (its own process group, no console, no
// window) with the caller's rights, and does not wait for it.
base::Status startDetached(const std::filesystem::path& program,
                           const std::vector<std::string>& args);

// Starts `program`, without arguments, in `session` (0: the one at the physical console) as the
// user signed in there, with that user's environment and the program's folder as its current
// folder. Fails when nobody is signed in there.
base::Status launchIn(uint32_t session, const std::filesystem::path& program);

}  // namespace platform
