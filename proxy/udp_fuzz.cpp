// The client's reading side of a UDP session on any bytes from the server: the VLESS response,
// then command-2 datagrams or Mux.Cool/XUDP frames. It may fail but never fault, and every
// datagram it gives lies within what the server sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "proxy/fake_stream.h"
#include "proxy/test_bytes.h"
#include "proxy/vless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace proxy;
  if (size < 1) return 0;
  std::span<const uint8_t> server(data + 1, size - 1);
  auto frame = readMuxFrame(server);
  if (frame && *frame && ((*frame)->size > server.size() || (*frame)->size < 6)) std::abort();

  // The first byte chooses the carriage: command 2 for port 53, XUDP otherwise.
  Destination first{Network::udp, "127.0.0.1", static_cast<uint16_t>(data[0] & 1 ? 53 : 5353)};
  auto [client, wire] = testing::memoryPipe();
  (void)wire->write(server);
  wire->shutdownWrite();
  auto session = openUdp(std::move(client), testing::exampleUser(), Flow::none, first, GlobalId{});
  if (!session) std::abort();
  uint8_t query[] = {'q'};
  (void)(*session)->send(first, query);
  size_t total = 0;
  while (true) {
    auto datagram = (*session)->receive();
    if (!datagram || !*datagram) break;
    total += (*datagram)->payload.size();
    if (total > server.size()) std::abort();
  }
  return 0;
}
