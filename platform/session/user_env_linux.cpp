#include "platform/session/user_env_linux.h"

namespace platform {

std::vector<std::string> userEnvironment(const UserAccount& user, const GraphicalSession& session) {
  const std::string runtime = "/run/user/" + std::to_string(user.uid);
  std::vector<std::string> env = {
      "HOME=" + user.home,
      "USER=" + user.name,
      "LOGNAME=" + user.name,
      "SHELL=" + (user.shell.empty() ? std::string("/bin/sh") : user.shell),
      "PATH=/usr/local/bin:/usr/bin:/bin",
      "XDG_RUNTIME_DIR=" + runtime,
      "DBUS_SESSION_BUS_ADDRESS=unix:path=" + runtime + "/bus",
      "XDG_SESSION_ID=" + session.id,
      "XDG_SESSION_TYPE=" + session.type,
  };
  // The compositor's own socket name; an X display is also given to a Wayland session's X server.
  if (session.type == "wayland") env.push_back("WAYLAND_DISPLAY=wayland-0");
  if (!session.display.empty()) env.push_back("DISPLAY=" + session.display);
  return env;
}

}  // namespace platform
