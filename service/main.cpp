/*
 * Decides the process's role. If the platform started it as the service, it runs the service.
 * Otherwise it runs the command named by the first argument (empty when there is none), printing
 * the error and returning 1 on failure.
 */
#include <cstdio>

#include "platform/service/service.h"
#include "service/commands.h"

int main(int argc, char** argv) {
  if (platform::startedAsService()) return service::runService();
  auto done = service::command(argc > 1 ? argv[1] : "");
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text().c_str());
    return 1;
  }
  return 0;
}
