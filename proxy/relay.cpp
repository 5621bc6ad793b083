#include "proxy/relay.h"

#include <thread>
#include <vector>

namespace proxy {
namespace {

// Large enough that a direct-copy TLS download moves whole records per call.
constexpr size_t kRelayBuffer = 64 * 1024;

void copy(base::Stream& from, base::Stream& to) {
  std::vector<uint8_t> buf(kRelayBuffer);
  while (true) {
    auto n = from.read(buf);
    if (!n) break;
    if (*n == 0) {
      to.shutdownWrite();
      return;
    }
    if (!to.write({buf.data(), *n})) break;
  }
  from.close();
  to.close();
}

}  // namespace

void relay(base::Stream& a, base::Stream& b) {
  std::jthread back([&] { copy(b, a); });
  copy(a, b);
}

}  // namespace proxy
