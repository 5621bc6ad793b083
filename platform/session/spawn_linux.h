// Starting a program that outlives the service and is never waited for.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace platform {

struct Identity {
  uid_t uid;
  gid_t gid;
  std::vector<gid_t> groups;
};

struct Detached {
  std::vector<std::string> argv;                // argv[0] is the program's path
  std::optional<std::vector<std::string>> env;  // "NAME=value"; none: the service's own
  std::string cwd;                              // empty: the service's own
  std::optional<Identity> as;                   // none: the service's rights
};

// Starts the program in a session of its own with its standard streams on /dev/null, not as a
// child of the service (so nothing is left to reap). Fails when it could not be executed.
base::Status spawnDetached(const Detached& what);

}  // namespace platform
