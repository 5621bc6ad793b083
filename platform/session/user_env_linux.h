// What the desktop program needs to start in a user's graphical session on Linux.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform {

struct UserAccount {
  uid_t uid = 0;
  std::string name, home, shell;
};

// A logind session: its id, its type ("x11", "wayland") and its X display, if any.
struct GraphicalSession {
  std::string id, type, display;
};

// The environment the desktop program gets: the user's own, not the service's.
std::vector<std::string> userEnvironment(const UserAccount& user, const GraphicalSession& session);

}  // namespace platform
