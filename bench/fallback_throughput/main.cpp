// Run as root: bench/fallback_throughput/fallback_throughput [SECONDS per run, default 10].
// On the namespace lab: iperf3 through the fallback channel's plain path and its alternative path
// (XHTTP) (the engine in this process), through our WireGuard tunnel (the same engine), through
// the reference client's forwarder to the same entry server and through our core's outbound as
// such a forwarder (no TUN); CPU seconds per GB moved of whoever carries the traffic on the
// client; peak RSS under load; short HTTP fetches per second through each of the engine's
// channels; time from upFallback to the first successful probe.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "bench/fallback_throughput/core_forwarder.h"
#include "bench/fallback_throughput/process_usage_linux.h"
#include "bench/fallback_throughput/short_fetches.h"
#include "bench/fallback_throughput/throughput_runs.h"
#include "tests/support/child_process_linux.h"
#include "tests/support/private_root.h"
#include "tests/tunnel/fallback_side_linux.h"
#include "tests/tunnel/lab_linux.h"
#include "tunnel/check_http.h"
#include "tunnel/deps.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;
using namespace std::chrono_literals;

// The WireGuard port the lab serves on; conf is built for it.
constexpr int kWireGuardPort = 51823;
// iperf3's default server port, where the server side listens on the far address.
constexpr int kIperfPort = 5201;
// The reference forwarder listens on this loopback port in the client namespace.
constexpr int kForwarderPort = 15201;
// Five bring-ups, so the median is the third value after sorting.
constexpr int kBringUps = 5;

// One table row set. The runs follow measureThroughput's case order, which printRatios pairs by
// index. peakRssKiB stays -1 until measured.
struct Channel {
  const char* name;
  std::vector<bench::Throughput> runs;
  long peakRssKiB = -1;
  std::optional<bench::FetchRate> fetches;  // the engine's channels only
};

// A program this benchmark started, ended with the object.
struct Started {
  pid_t pid = -1;
  ~Started() { tests::end(pid); }
};

// Takes the upper middle for an even count; with 5 values, index 2.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Succeeds once the engine's stats show a handshake, allowing up to 15 s.
bool waitHandshake(tunnel::Api& engine) {
  return lab::eventually([&] { return lab::handshook(engine.stats()); }, 15s);
}

bool listening(const lab::Lab& lab, bool server, int port) {
  // ss -ltnH lists listening TCP sockets without a header. The escaped space after the port keeps
  // 5201 from also matching 52010.
  std::string cmd = "sh -c 'ss -ltnH | grep -q :" + std::to_string(port) + "\\ '";
  return lab::eventually([&] { return server ? lab.inServer(cmd) : lab.inClient(cmd); });
}

// cpuOf names the process whose CPU time the row reports.
void printRow(const Channel& channel, const bench::Throughput& t, const char* cpuOf) {
  std::printf("%-23s %7d  %-9s", channel.name, t.streams, t.reverse ? "receive" : "send");
  if (!t.ok) {
    std::printf("   failed\n");
    return;
  }
  std::printf(" %9.0f  %8.2f  (%s)\n", t.mbitPerSec, t.cpuSecPerGb, cpuOf);
}

// one / other per case; the smallest ratio (0 when a run failed).
double printRatios(const Channel& one, const Channel& other) {
  double least = 1e9;
  std::printf("%s / %-20s", one.name, other.name);
  for (size_t i = 0; i < one.runs.size() && i < other.runs.size(); ++i) {
    const bench::Throughput& a = one.runs[i];
    const bench::Throughput& b = other.runs[i];
    // A failed run on either side gives 0, so the aims below cannot hold for that case; 900
    // against 1200 Mbit/s gives 0.75.
    double ratio = a.ok && b.ok ? a.mbitPerSec / b.mbitPerSec : 0;
    least = std::min(least, ratio);
    std::printf("  %dx%s %.2f", a.streams, a.reverse ? "recv" : "send", ratio);
  }
  std::printf("\n");
  return least;
}

}  // namespace

int main(int argc, char** argv) {
  // At least 1 s; a non-numeric argument gives atoi 0 and so 1.
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  tests::enterPrivateRoot();  // the lab's /run, /var/lib and resolv.conf stay private
  if (!tests::privateRoot()) return std::fprintf(stderr, "fallback_throughput: needs root\n"), 1;
  lab::Lab lab;
  if (!lab.start(kWireGuardPort))
    return std::fprintf(stderr, "fallback_throughput: lab: %s\n", lab.why().c_str()), 1;
  lab::FallbackSide far(lab);
  // The far side serves the fallback channels, their description and the check URL used below.
  if (!far.start())
    return std::fprintf(stderr, "fallback_throughput: far side: %s\n", far.why().c_str()), 1;
  // The iperf3 server is bound to the far address in the server namespace and ended when `iperf`
  // goes out of scope.
  Started iperf{lab.spawnInServer({"iperf3", "-s", "-B", lab::kFarAddr})};
  if (iperf.pid < 0 || !listening(lab, /*server=*/true, kIperfPort))
    return std::fprintf(stderr, "fallback_throughput: iperf3 server did not start\n"), 1;

  // The rest of main works in the client namespace, so the engine and both forwarders listen and
  // connect from there; a failed setns ends the run.
  lab::Enter client(lab.client());
  if (!client.ok()) return std::fprintf(stderr, "fallback_throughput: setns\n"), 1;
  tunnel::Deps deps = tunnel::platformDeps();
  // The engine's probe targets the far side's check URL; value() assumes it parses.
  deps.checkUrl = tunnel::parseCheckUrl(far.checkUrl()).value();
  auto engine = tunnel::createEngine(std::move(deps));
  const std::string conf = lab.conf(kWireGuardPort);
  const std::string description = far.description();

  std::vector<double> toReturn, toProbe;
  // toReturn times until upFallback returns. toProbe times until stats show a handshake, polling
  // every 1 ms for up to 15 s. A miss records 1e9, so it shows as the maximum.
  for (int i = 0; i < kBringUps; ++i) {
    auto t0 = Clock::now();
    if (auto st = engine->upFallback(conf, description); !st)
      return std::fprintf(stderr, "upFallback: %s\n", st.error().text().c_str()), 1;
    toReturn.push_back(Ms(Clock::now() - t0).count());
    while (!lab::handshook(engine->stats()) && Clock::now() - t0 < 15s)
      std::this_thread::sleep_for(1ms);
    toProbe.push_back(lab::handshook(engine->stats()) ? Ms(Clock::now() - t0).count() : 1e9);
    engine->down();
  }

  // The peak RSS is reset first, so it reflects only this channel. CPU is this process's own,
  // since the engine runs here. Fetch rates follow the throughput runs, and down leaves the engine
  // free for the next channel.
  auto underEngineLoad = [&](Channel& channel) {
    bench::resetOwnPeakRss();
    channel.runs =
        bench::measureThroughput(lab, lab::kFarAddr, kIperfPort, seconds, bench::ownCpuSeconds);
    channel.peakRssKiB = bench::peakRssKiB();
    channel.fetches = bench::measureFetches(lab, "http://" + std::string(lab::kFarAddr) + "/");
    engine->down();
  };

  // The engine channels run in order: the plain fallback, its XHTTP alternative, then WireGuard.
  // Each must handshake within 15 s or the run ends with 1.
  Channel fallback{"fallback (engine)"};
  if (auto st = engine->upFallback(conf, description); !st || !waitHandshake(*engine))
    return std::fprintf(stderr, "fallback did not come up: %s\n", engine->lastError().c_str()), 1;
  underEngineLoad(fallback);

  Channel alternative{"fallback alt (XHTTP)"};
  if (auto st = engine->upFallback(conf, far.altDescription()); !st || !waitHandshake(*engine))
    return std::fprintf(stderr, "the alternative path did not come up: %s\n",
                        engine->lastError().c_str()),
           1;
  underEngineLoad(alternative);

  Channel wireguard{"wireguard (engine)"};
  if (auto st = engine->up(conf, {}); !st || !waitHandshake(*engine))
    return std::fprintf(stderr, "wireguard did not come up: %s\n", engine->lastError().c_str()), 1;
  underEngineLoad(wireguard);

  Channel reference{"reference forwarder"};
  {
    // The fallback description is JSON; its sni, pub, sid and id fields are handed to the
    // reference client as flags.
    base::Json fb = base::Json::parse(description);
    // The reference client runs inside this block, so `Started` ends it right after its
    // measurements.
    Started forwarder{
        tests::spawn({std::string(VELTRANO_REALITY_PEER_DIR) + "/reality-ref-client", "-listen",
                      "127.0.0.1:" + std::to_string(kForwarderPort), "-server",
                      std::string(lab::kEndpoint) + ":" + lab::kFallbackPort, "-sni",
                      fb["sni"].get<std::string>(), "-pub", fb["pub"].get<std::string>(), "-sid",
                      fb["sid"].get<std::string>(), "-uuid", fb["id"].get<std::string>(), "-flow",
                      "xtls-rprx-vision", "-dest",
                      std::string(lab::kFarAddr) + ":" + std::to_string(kIperfPort)})};
    if (forwarder.pid < 0 || !listening(lab, /*server=*/false, kForwarderPort))
      return std::fprintf(stderr, "fallback_throughput: the reference forwarder did not start\n"),
             1;
    // Traffic here crosses the reference client's own process, so CPU and peak RSS are read for
    // its pid.
    reference.runs = bench::measureThroughput(lab, "127.0.0.1", kForwarderPort, seconds,
                                              [&] { return bench::cpuSeconds(forwarder.pid); });
    reference.peakRssKiB = bench::peakRssKiB(forwarder.pid);
  }

  // the same outbound without the TUN inbound and its TCP stack, beside the reference forwarder
  Channel core{"core forwarder (no TUN)"};
  {
    // The core forwarder listens on a port the system picks; its destructor stops it and joins its
    // threads at the end of the block.
    bench::CoreForwarder forwarder;
    if (auto st = forwarder.start(
            description, std::string("tcp:") + lab::kFarAddr + ":" + std::to_string(kIperfPort));
        !st)
      return std::fprintf(stderr, "core forwarder: %s\n", st.error().text().c_str()), 1;
    bench::resetOwnPeakRss();
    // It runs in this process, so this process's CPU and peak RSS are measured, after a fresh peak
    // reset.
    core.runs =
        bench::measureThroughput(lab, "127.0.0.1", forwarder.port(), seconds, bench::ownCpuSeconds);
    core.peakRssKiB = bench::peakRssKiB();
  }

  std::printf("iperf3 from the client namespace to %s:%d, %d s per run\n", lab::kFarAddr,
              kIperfPort, seconds);
  // min_element and max_element need a non-empty vector, which the five bring-ups guarantee.
  std::printf("upFallback returned after: median %.0f ms (min %.0f, max %.0f) of %d\n",
              median(toReturn), *std::min_element(toReturn.begin(), toReturn.end()),
              *std::max_element(toReturn.begin(), toReturn.end()), kBringUps);
  std::printf("upFallback -> first probe: median %.0f ms (min %.0f, max %.0f) of %d\n\n",
              median(toProbe), *std::min_element(toProbe.begin(), toProbe.end()),
              *std::max_element(toProbe.begin(), toProbe.end()), kBringUps);
  std::printf("%-23s %7s  %-9s %9s  %8s\n", "channel", "streams", "direction", "Mbit/s",
              "CPU s/GB");
  // Rows are printed in the order the channels were measured; only the reference forwarder reports
  // another process's CPU.
  for (const Channel* c : {&fallback, &alternative, &wireguard, &reference, &core})
    for (const bench::Throughput& t : c->runs)
      printRow(*c, t, c == &reference ? "forwarder process" : "this process");
  std::printf(
      "\npeak RSS under load (KiB): fallback engine process %ld, its alternative path %ld, "
      "wireguard engine process %ld, reference forwarder %ld, core forwarder %ld\n",
      fallback.peakRssKiB, alternative.peakRssKiB, wireguard.peakRssKiB, reference.peakRssKiB,
      core.peakRssKiB);
  std::printf("\nshort HTTP fetches, a connection each (per second): one at a time, ten at once\n");
  // Only the three engine channels have fetch rates; the two forwarders' `fetches` stay empty.
  for (const Channel* c : {&fallback, &alternative, &wireguard})
    std::printf("%-23s %8.0f  %8.0f  (%d failed)\n", c->name, c->fetches->oneAtATime,
                c->fetches->tenAtOnce, c->fetches->failed);
  std::printf("\n");
  // Each aim uses the smallest ratio over all cases, so a single weak or failed case breaks it.
  // The other two ratio lines are printed for comparison only.
  bool halfOfWireGuard = printRatios(fallback, wireguard) >= 0.5;
  bool aboveReference = printRatios(fallback, reference) > 1.0;
  printRatios(alternative, fallback);
  printRatios(core, reference);
  std::printf("aim (fallback >= 1/2 of wireguard and > the reference forwarder, every case): %s\n",
              halfOfWireGuard && aboveReference ? "holds" : "does not hold");
  // The exit code is 0 whether or not the aim holds.
  return 0;
}
