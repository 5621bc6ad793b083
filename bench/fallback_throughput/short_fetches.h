// Many short HTTP fetches from the client namespace, each on a TCP connection of its own, as a
// page's small requests make them: how many a second a channel carries, one at a time and ten at
// once.
#pragma once

#include <string>

#include "tests/tunnel/lab_linux.h"

namespace bench {

struct FetchRate {
  double oneAtATime = 0;  // fetches per second
  double tenAtOnce = 0;
  int failed = 0;  // of all fetches, those without an answer on a fresh connection
};

// `count` fetches of `url` each way of running them.
FetchRate measureFetches(const lab::Lab& lab, const std::string& url, int count = 100);

}  // namespace bench
