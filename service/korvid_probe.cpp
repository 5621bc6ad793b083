// One status request on the service's channel, for the Wine scenarios of the service program and
// the lab:
//   korvid_probe answers   the service answers `status` without an error
//   korvid_probe absent    nobody answers on the channel
//   korvid_probe stats     prints the statistics text of the answer
#include <cstdio>
#include <string_view>

#include "ipc/ipc.h"

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  std::string_view want = argc > 1 ? argv[1] : "";
  auto resp = ipc::call({.command = "status"}, 2s);
  if (want == "stats") {
    if (resp) std::fputs(resp->stats.c_str(), stdout);
    return resp ? 0 : 1;
  }
  if (resp) {
    std::printf("status: error \"%s\", last \"%s\"\n", resp->error.c_str(),
                resp->lastError.c_str());
  } else {
    std::printf("status: no answer: %s\n", resp.error().text().c_str());
  }
  if (want == "answers") return resp && resp->error.empty() ? 0 : 1;
  if (want == "absent") return resp ? 1 : 0;
  std::fprintf(stderr, "usage: korvid_probe answers | absent | stats\n");
  return 2;
}
