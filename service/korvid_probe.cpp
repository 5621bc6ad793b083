// One status request on the service's channel, for the Wine scenarios of the service program and
// the lab:
//   korvid_probe answers   the service answers `status` without an error
//   korvid_probe absent    nobody answers on the channel
//   korvid_probe stats     prints the statistics text of the answer
//   korvid_probe update    asks for an update, then prints each new update status text until
//                          "run" (exit 0), a text beginning "err: " or 300 s (exit 1)
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "ipc/ipc.h"

namespace {

using namespace std::chrono_literals;

// Polls quickly: the installer stops the service soon after "run".
int followUpdate() {
  if (auto asked = ipc::call({.command = "update"}, 2s); !asked || !asked->error.empty()) {
    std::fprintf(stderr, "update: not accepted\n");
    return 1;
  }
  std::string last;
  for (auto deadline = std::chrono::steady_clock::now() + 300s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    auto resp = ipc::call({.command = "upstate"}, 2s);
    if (!resp || resp->updateState == last) continue;
    last = resp->updateState;
    std::printf("%s\n", last.c_str());
    std::fflush(stdout);
    if (last == "run") return 0;
    if (last.starts_with("err: ")) return 1;
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string_view want = argc > 1 ? argv[1] : "";
  if (want == "update") return followUpdate();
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
  std::fprintf(stderr, "usage: korvid_probe answers | absent | stats | update\n");
  return 2;
}
