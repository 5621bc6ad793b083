/*
 * Reads CPU time and peak resident memory, of this process or by pid of another one, through
 * getrusage and the kernel's /proc text files. The readers of another process return a negative
 * number when its file is missing or malformed. Calling resetOwnPeakRss and later peakRssKiB()
 * gives the peak of one stretch of work.
 */
#include "bench/fallback_throughput/process_usage_linux.h"

#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace bench {
namespace {

double seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

std::string procPath(pid_t pid, const char* file) {
  return "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/" + file;
}

}  // namespace

double ownCpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return seconds(use.ru_utime) + seconds(use.ru_stime);
}

double cpuSeconds(pid_t pid) {
  std::ifstream in(procPath(pid, "stat"));
  std::string line;
  if (!std::getline(in, line)) return -1;
  // the command name may hold spaces; the fields after its closing parenthesis are fixed
  size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(line.substr(close + 2));
  std::string skip;
  // Fields 3 through 13 are skipped, so the next two reads are utime and stime, fields 14 and 15,
  // counted in clock ticks.
  for (int field = 3; field < 14; ++field) rest >> skip;
  long user = 0, system = 0;
  if (!(rest >> user >> system)) return -1;
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void resetOwnPeakRss() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

long peakRssKiB(pid_t pid) {
  std::ifstream in(procPath(pid, "status"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

}  // namespace bench
