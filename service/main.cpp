#include <cstdio>

#include "service/commands.h"
#include "platform/service/service.h"

int main(int argc, char** argv) {
  if (platform::startedAsService()) return korvid::runService();
  auto done = korvid::command(argc > 1 ? argv[1] : "");
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().text().c_str());
    return 1;
  }
  return 0;
}
