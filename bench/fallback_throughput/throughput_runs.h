// iperf3 from the client namespace to one server: one and four streams, each way, with the CPU
// seconds a given process spent per gigabyte moved.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/tunnel/lab_linux.h"

namespace bench {

struct Throughput {
  int streams = 1;
  bool reverse = false;  // the far side sends
  double mbitPerSec = 0;
  double cpuSecPerGb = -1;  // negative when nothing moved
  bool ok = false;
};

// Runs the four cases for `seconds` each against host:port; `cpu` reads the process to charge.
std::vector<Throughput> measureThroughput(const lab::Lab& lab, const std::string& host, int port,
                                          int seconds, const std::function<double()>& cpu);

}  // namespace bench
