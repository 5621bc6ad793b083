/*
 * Loopback tests for the UDP socket: two sockets on system-chosen ports exchange datagrams, and
 * receiveAll gathers what arrives, splitting each received entry into segments with
 * forEachSegment. One test checks that the address a datagram arrived at is reported as the local
 * side of its path, and that a reply given that local address leaves from it. When that address is
 * not on the host, the reply falls back to the system's choice. The other test checks that a batch
 * of mixed sizes arrives as the same datagrams in the same order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "platform/udp/udp.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

struct Received {
  std::vector<std::vector<uint8_t>> datagrams;
  Path path;
};

// What arrives within a second, coalesced datagrams taken apart.
Received receiveAll(UdpSocket& sock, size_t want) {
  Received r;
  // Each batch entry gets its own 65536-byte slot, reused every round because the segments are
  // copied out before the next receive.
  std::vector<uint8_t> storage(kUdpBatch * 65536);
  // At most 20 rounds of 50 ms, about one second, before giving up short of `want`.
  for (int round = 0; round < 20 && r.datagrams.size() < want; ++round) {
    Datagram in[kUdpBatch];
    for (size_t i = 0; i < kUdpBatch; ++i) in[i] = {storage.data() + i * 65536, 65536};
    auto n = sock.receive(in, 50ms);
    // Only an error ends the loop early; a timeout yields zero and simply runs another round.
    if (!n) break;
    for (size_t i = 0; i < *n; ++i) {
      // Only the last datagram's path is kept, which is enough because each test hears from a
      // single peer.
      r.path = in[i].path;
      forEachSegment(in[i],
                     [&](uint8_t* d, size_t size) { r.datagrams.emplace_back(d, d + size); });
    }
  }
  return r;
}

Endpoint at(Addr a, uint16_t port) {
  return Endpoint{a, port};
}

TEST(UdpSocket, AnswersLeaveFromTheAddressTheDatagramArrivedAt) {
  auto server = openUdp(0), client = openUdp(0);
  ASSERT_TRUE(server && client);
  const Addr other = Addr::v4(127, 0, 0, 2);  // on lo, not what the route picks
  uint8_t hello[] = {1, 2, 3};
  Datagram out{hello, sizeof hello, {at(other, (*server)->port()), {}}};
  ASSERT_TRUE((*client)->send(std::span(&out, 1)));
  auto got = receiveAll(**server, 1);
  ASSERT_EQ(got.datagrams.size(), 1u);
  EXPECT_TRUE(got.path.local.known);
  EXPECT_EQ(got.path.local.addr, other);

  struct Case {
    const char* what;
    LocalAddr local;
    Addr seenFrom;
  } cases[] = {
      {"from the address written to", got.path.local, other},
      {"from the system's choice when that address is gone",
       {Addr::v4(192, 0, 2, 55), 0, true},
       Addr::v4(127, 0, 0, 1)},
  };
  for (const Case& c : cases) {
    Datagram reply{hello, sizeof hello, {got.path.peer, c.local}};
    ASSERT_TRUE((*server)->send(std::span(&reply, 1))) << c.what;
    auto back = receiveAll(**client, 1);
    ASSERT_EQ(back.datagrams.size(), 1u) << c.what;
    // The client sees the reply's source as its peer, which shows the address the server actually
    // sent from.
    EXPECT_EQ(back.path.peer, at(c.seenFrom, (*server)->port())) << c.what;
  }
}

TEST(UdpSocket, BatchesOfMixedSizesArriveWholeAndInOrder) {
  auto server = openUdp(0), client = openUdp(0);
  ASSERT_TRUE(server && client);
  const std::vector<size_t> sizes = {1452, 1452, 1452, 600, 70, 45, 70, 1452, 1452, 32};
  std::vector<std::vector<uint8_t>> sent;
  std::vector<Datagram> batch;
  // Each datagram is filled with its own index, so a reordering or a merge of two would show in
  // the comparison.
  for (size_t i = 0; i < sizes.size(); ++i) sent.emplace_back(sizes[i], static_cast<uint8_t>(i));
  for (auto& d : sent)
    batch.push_back({d.data(), d.size(), {at(Addr::v4(127, 0, 0, 1), (*server)->port()), {}}});
  ASSERT_TRUE((*client)->send(batch));
  EXPECT_EQ(receiveAll(**server, sent.size()).datagrams, sent);
}

}  // namespace
}  // namespace platform
