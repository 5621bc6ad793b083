// The client's reading side of a Vision flow on any bytes from the server: the VLESS response,
// the frames, the switch to direct copy. It may fail but never fault, and never hands on more
// than the server sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proxy/fake_stream.h"
#include "proxy/test_bytes.h"
#include "proxy/vless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace proxy;
  if (size < 1) return 0;
  // The first byte chooses how much of a record the TLS session hands out per read.
  size_t maxRead = size_t{data[0]} + 1;
  std::span<const uint8_t> server(data + 1, size - 1);
  auto [client, wire] = testing::memoryPipe();
  for (size_t at = 0; at < server.size(); at += 16384)
    (void)wire->write(
        testing::fakeRecord(server.subspan(at, std::min<size_t>(16384, server.size() - at))));
  wire->shutdownWrite();
  auto tls = std::make_unique<testing::FakeSecureStream>(std::move(client), maxRead);
  auto flow = openTcp(std::move(tls), testing::exampleUser(), Flow::vision,
                      {Network::tcp, "a.io", 443}, [](uint32_t) { return 0u; });
  if (!flow) std::abort();
  uint8_t hello[] = {0x16, 0x03, 0x01, 0x00, 0x01, 0x01};
  (void)(*flow)->write(hello);
  size_t total = 0;
  uint8_t buf[3000];
  while (true) {
    auto n = (*flow)->read(buf);
    if (!n || *n == 0) break;
    total += *n;
    if (total > server.size()) std::abort();
  }
  return 0;
}
