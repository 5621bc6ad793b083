// The client's side of an XHTTP request on any bytes from the server: HTTP/2 frames as nghttp2
// hands them to us, the answer's headers and body. It may fail but never fault, and never hands
// on more of the body than the server sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proxy/fake_stream.h"
#include "proxy/xhttp_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace proxy;
  auto [client, server] = testing::memoryPipe();
  (void)server->write(std::span(data, size));
  server->shutdownWrite();
  XhttpClient xhttp(
      [&client]() -> base::Result<std::unique_ptr<base::Stream>> {
        if (!client) return base::fail("один раз");
        return std::move(client);
      },
      "www.example.test", "/xh", [](uint32_t) { return 0u; });
  auto request = xhttp.open();
  if (!request) return 0;
  uint8_t body[] = {0, 1, 2, 3};
  (void)(*request)->write(body);
  (*request)->shutdownWrite();
  size_t total = 0;
  uint8_t buf[3000];
  while (true) {
    auto n = (*request)->read(buf);
    if (!n || *n == 0) break;
    total += *n;
    if (total > size) std::abort();
  }
  return 0;
}
