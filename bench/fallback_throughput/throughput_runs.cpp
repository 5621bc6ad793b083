/*
 * Runs iperf3 with JSON output in the client namespace four times and turns each report into a
 * Throughput. Each run is charged the CPU seconds the `cpu` reader saw pass while it ran.
 */
#include "bench/fallback_throughput/throughput_runs.h"

#include "base/json.h"

namespace bench {
namespace {

Throughput run(const lab::Lab& lab, const std::string& command, Throughput t,
               const std::function<double()>& cpu) {
  double before = cpu();
  std::string out = lab.clientOut(command);
  // The difference covers the whole command, from before it starts until its output has been read.
  double spent = cpu() - before;
  base::Json report = base::Json::parse(out, nullptr, /*allow_exceptions=*/false);
  // An unparsable or incomplete report returns t as it was passed in: ok stays false and
  // cpuSecPerGb stays -1.
  if (report.is_discarded() || !report.contains("end") || !report["end"].contains("sum_received"))
    return t;
  const base::Json& received = report["end"]["sum_received"];
  double bytes = received.value("bytes", 0.0);
  t.mbitPerSec = received.value("bits_per_second", 0.0) / 1e6;
  t.ok = bytes > 0;
  // For example, 2 CPU seconds over 5e9 bytes gives 0.4 seconds per GB.
  if (t.ok) t.cpuSecPerGb = spent / (bytes / 1e9);
  return t;
}

}  // namespace

std::vector<Throughput> measureThroughput(const lab::Lab& lab, const std::string& host, int port,
                                          int seconds, const std::function<double()>& cpu) {
  std::vector<Throughput> results;
  for (int streams : {1, 4})
    for (bool reverse : {false, true}) {
      std::string command = "iperf3 -J -c " + host + " -p " + std::to_string(port) + " -t " +
                            std::to_string(seconds) + " -P " + std::to_string(streams) +
                            (reverse ? " -R" : "") + " 2>/dev/null";
      results.push_back(run(lab, command, {streams, reverse}, cpu));
    }
  return results;
}

}  // namespace bench
