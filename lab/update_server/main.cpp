// update_server: the lab's update server. Serves until SIGINT or SIGTERM.
//   update_server --listen HOST:PORT --installer FILE --version TEXT --build N
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "lab/update_server/update_server.h"

int main(int argc, char** argv) {
  // Defaults used when --version or --build is not given.
  std::string listen, installer, version = "1.1.25";
  int64_t build = 10030;
  // Arguments come in flag-value pairs; unknown flags are skipped with their value.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--listen")
      listen = value;
    else if (arg == "--installer")
      installer = value;
    else if (arg == "--version")
      version = value;
    else if (arg == "--build")
      build = std::atoll(value.c_str());
  }
  // An even argc means a flag was left without its value.
  if (listen.empty() || installer.empty() || argc % 2 == 0) {
    std::fprintf(stderr,
                 "использование: update_server --listen HOST:PORT --installer FILE "
                 "[--version TEXT] [--build N]\n");
    return 2;
  }
  std::ifstream in(installer, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // in is in a failed state when the file could not be opened; otherwise the whole file is handed
  // to the server as one string.
  if (!in) return std::fprintf(stderr, "не открывается %s\n", installer.c_str()), 1;

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  // Blocked before the server's threads exist, so they inherit the mask and only sigwait below
  // receives these signals.
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  // Port 0 in --listen makes the server pick a free one, which the log line reports.
  auto server = lab::UpdateServer::start(listen, bytes.str(), version, build);
  if (!server) return std::fprintf(stderr, "update_server: %s\n", server.error().text().c_str()), 1;
  std::printf("update_server: listening on %s (port %d)\n", listen.c_str(), (*server)->port());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  // Returning destroys the server, whose destructor stops it.
  return 0;
}
