// Run as root: bench/engine_up/engine_up. Prints medians of 10 bring-ups and the latency of the
// status read while iperf3 saturates the tunnel.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/scoped_netns_linux.h"
#include "tests/support/child_process_linux.h"
#include "tests/support/private_root.h"
#include "tests/tunnel/lab_linux.h"
#include "tunnel/engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// The engine has handshaken when the lab's check finds it in the engine's stats text.
bool handshook(tunnel::Api& engine) {
  return lab::handshook(engine.stats());
}

// Nearest rank by index floor(p * n), clamped to the last element. With 10 values, p 0.5 picks
// index 5, p 0.99 picks 9, and p 1 gives 10, clamped to 9. An empty list gives 0. The vector is a
// copy, so the caller's order is kept.
double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty()
             ? 0
             : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  tests::enterPrivateRoot();  // the lab's /run, /var/lib and resolv.conf stay private
  if (!tests::privateRoot()) {
    std::fprintf(stderr, "engine_up: needs root\n");
    return 1;
  }
  lab::Lab lab;
  if (!lab.start(51821)) {
    std::fprintf(stderr, "engine_up: lab: %s\n", lab.why().c_str());
    return 1;
  }
  // An iperf3 server bound to the peer's tunnel address in the server namespace; it is ended by
  // tests::end after the load run.
  int iperf = lab.spawnInServer({"iperf3", "-s", "-B", lab::kPeerTunnelAddr});
  // From here this thread works in the client namespace, so the engine, ping and the iperf3 client
  // all start from there.
  lab::Enter client(lab.client());
  auto engine = tunnel::createEngine();
  const std::string conf = lab.conf(51821);
  const std::string ping = std::string("ping -c1 -W5 ") + lab::kPeerTunnelAddr + " >/dev/null";

  std::vector<double> toHandshake, toPing;
  // Each round times two separate bring-ups. The first polls stats every 200 µs for up to 10 s; a
  // bring-up that never handshakes is still recorded, as about 10000 ms. The second times a single
  // ping allowed 5 s to answer.
  for (int i = 0; i < 10; ++i) {
    auto t0 = Clock::now();
    if (!engine->up(conf, {}))
      return std::fprintf(stderr, "up: %s\n", engine->lastError().c_str()), 1;
    while (!handshook(*engine) && Clock::now() - t0 < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    toHandshake.push_back(Ms(Clock::now() - t0).count());
    engine->down();

    t0 = Clock::now();
    if (!engine->up(conf, {})) return 1;
    bool answered = std::system(ping.c_str()) == 0;
    // An unanswered ping records 1e9, so it shows as the maximum and can pull the median up.
    toPing.push_back(answered ? Ms(Clock::now() - t0).count() : 1e9);
    engine->down();
  }
  std::printf("up -> first handshake: median %.1f ms (min %.1f, max %.1f)\n",
              percentile(toHandshake, 0.5), percentile(toHandshake, 0), percentile(toHandshake, 1));
  std::printf("up -> first ping answer: median %.1f ms (min %.1f, max %.1f)\n",
              percentile(toPing, 0.5), percentile(toPing, 0), percentile(toPing, 1));

  if (!engine->up(conf, {})) return 1;
  // The first pause lets the new tunnel settle before the load starts. The second lets iperf3
  // reach full speed before the status reads are sampled.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::string iperfOut;
  std::thread load([&] {
    iperfOut = platform::testing::ScopedNetns::output(std::string("iperf3 -c ") +
                                                      lab::kPeerTunnelAddr + " -t 5");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::vector<double> status;
  // Samples stats for 4 s, with a 10 ms pause between reads. This falls inside iperf3's 5 s run.
  for (auto end = Clock::now() + std::chrono::seconds(4); Clock::now() < end;) {
    auto t0 = Clock::now();
    std::string s = engine->stats();
    status.push_back(Ms(Clock::now() - t0).count());
    // An empty stats text under load counts as a failure of the whole run.
    if (s.empty()) return std::fprintf(stderr, "status empty\n"), 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  load.join();
  engine->down();
  tests::end(iperf);
  std::printf("status under load: %zu reads, median %.3f ms, p99 %.3f ms, max %.3f ms\n",
              status.size(), percentile(status, 0.5), percentile(status, 0.99),
              percentile(status, 1));
  // Prints the last line containing "receiver", from the newline before it through the word
  // itself. With at = 50 and from = 20, substr(21, 37) ends at index 57, the last letter. With no
  // earlier newline, from is npos and from + 1 wraps to 0.
  size_t at = iperfOut.rfind("receiver");
  size_t from = iperfOut.rfind('\n', at == std::string::npos ? 0 : at);
  if (at != std::string::npos)
    std::printf("load: %s\n", iperfOut.substr(from + 1, at - from + 7).c_str());
  return 0;
}
