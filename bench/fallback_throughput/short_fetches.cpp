#include "bench/fallback_throughput/short_fetches.h"

#include <chrono>
#include <sstream>

namespace bench {
namespace {

// Fetches per second of one curl run; answers that did not come, or came on a reused
// connection, count as failed.
double run(const lab::Lab& lab, const std::string& url, int count, bool parallel, int& failed) {
  // "Connection: close" makes every fetch open a connection of its own
  std::string command =
      "curl -s --max-time 10 -H 'Connection: close' -o /dev/null -w "
      "'%{http_code} %{num_connects}\\n' " +
      std::string(parallel ? "-Z --parallel-max 10 " : "") + "'" + url + "?[1-" +
      std::to_string(count) + "]'";
  auto t0 = std::chrono::steady_clock::now();
  std::string out = lab.clientOut(command);
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
  std::istringstream lines(out);
  int good = 0, code = 0, connects = 0;
  while (lines >> code >> connects) good += code >= 200 && code < 400 && connects == 1;
  failed += count - good;
  return count / took.count();
}

}  // namespace

FetchRate measureFetches(const lab::Lab& lab, const std::string& url, int count) {
  FetchRate rate;
  rate.oneAtATime = run(lab, url, count, /*parallel=*/false, rate.failed);
  rate.tenAtOnce = run(lab, url, count, /*parallel=*/true, rate.failed);
  return rate;
}

}  // namespace bench
