// Round trips of `status` over the real service channel: latency (median, p99) and requests per
// second for one client and for 16 clients at once. Runs as root in a private /run of its own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "bench/ipc_roundtrip/private_run.h"
#include "ipc/test_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// What a connected tunnel's status looks like: the statistics text with its usual lines.
ipc::Response statusAnswer() {
  return {.stats =
              "mode=wg\nendpoint=203.0.113.7:51820\nlast_handshake=1765800000\n"
              "rx_bytes=1843275123\ntx_bytes=284716233\nrx_rate=1834512\ntx_rate=183211\n"
              "peers=1\nport=51820\nlatency_ms=38\n"};
}

struct Run {
  std::vector<double> micros;
  double seconds = 0;
  int failures = 0;
};

// `clients` threads, each making `perClient` status calls back to back.
Run measure(int clients, int perClient) {
  std::vector<std::vector<double>> lat(clients);
  std::vector<int> failed(clients, 0);
  auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&, c] {
        lat[c].reserve(perClient);
        for (int i = 0; i < perClient; ++i) {
          auto t0 = Clock::now();
          auto resp = ipc::call({"status"}, 3s);
          auto t1 = Clock::now();
          if (!resp || resp->stats.empty()) ++failed[c];
          lat[c].push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
        }
      });
    }
  }
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  for (int c = 0; c < clients; ++c) {
    run.micros.insert(run.micros.end(), lat[c].begin(), lat[c].end());
    run.failures += failed[c];
  }
  std::sort(run.micros.begin(), run.micros.end());
  return run;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  size_t i = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

void report(const char* name, const Run& run) {
  std::printf("%-12s %8zu calls  median %8.1f us  p99 %8.1f us  %9.0f req/s  failures %d\n", name,
              run.micros.size(), percentile(run.micros, 0.5), percentile(run.micros, 0.99),
              static_cast<double>(run.micros.size()) / run.seconds, run.failures);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::max(160, std::atoi(argv[1])) : 20000;
  if (auto entered = bench::enterPrivateRun(); !entered) {
    std::fprintf(stderr, "ipc_roundtrip: %s\n", entered.error().text().c_str());
    return 1;
  }
  auto server = ipc::TestServer::serving([](const ipc::Request&) { return statusAnswer(); });
  if (!server) {
    std::fprintf(stderr, "ipc_roundtrip: %s\n", server.error().text().c_str());
    return 1;
  }
  measure(1, 200);  // warm-up
  report("1 client", measure(1, calls));
  report("16 clients", measure(16, calls / 16));
  return 0;
}
