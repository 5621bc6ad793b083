// The TUN inbound on an in-memory adapter, packet by packet: what it takes in, what it answers
// and with which addresses and checksums. Runs everywhere, Wine included.
#include "proxy/tun_inbound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/tun/fake_tun.h"

namespace proxy {
namespace {

using Bytes = std::vector<uint8_t>;
using platform::Endpoint;
using namespace std::chrono_literals;

// Protocol numbers as carried in byte 9 of the IPv4 header, which both the packet builders and the
// parsed replies use.
constexpr uint8_t kTcp = 6, kUdp = 17, kIcmp = 1;

Endpoint ep(const char* text) {
  return *platform::parseEndpoint(text);
}

// Ones'-complement sum of big-endian 16-bit words, seeded with `start`. An odd last byte counts as
// a high byte with a zero low byte, and carries are folded back in. For example, 0xFFFF + 0x0001
// gives 0x10000, which folds to 0x0001.
uint16_t sum16(const Bytes& data, uint32_t start = 0) {
  uint32_t sum = start;
  for (size_t i = 0; i + 1 < data.size(); i += 2) sum += data[i] << 8 | data[i + 1];
  if (data.size() % 2) sum += data.back() << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

// Writes `v` big-endian at `at`, the network byte order of every header field here.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v >> 8);
  b[at + 1] = static_cast<uint8_t>(v);
}
uint16_t get16(const Bytes& b, size_t at) {
  return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);
}

// The IPv4 pseudo-header's sum, for TCP and UDP checksums.
uint32_t pseudoSum(const Endpoint& from, const Endpoint& to, uint8_t proto, size_t length) {
  // Twelve bytes in order: source address, destination address, a zero, the protocol and the
  // transport length.
  Bytes pseudo(from.addr.bytes.begin(), from.addr.bytes.begin() + 4);
  pseudo.insert(pseudo.end(), to.addr.bytes.begin(), to.addr.bytes.begin() + 4);
  pseudo.insert(pseudo.end(),
                {0, proto, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  return sum16(pseudo);
}

// An IPv4 packet from `from` to `to` around `transport`, whose checksum field at `checksumAt`
// (if any) is filled in.
Bytes ipv4(const Endpoint& from, const Endpoint& to, uint8_t proto, Bytes transport,
           int checksumAt = -1) {
  // The checksum field is still zero when summed, as every builder allocates its header zeroed, so
  // the complement makes the full sum come out as 0xFFFF.
  if (checksumAt >= 0)
    put16(transport, checksumAt,
          static_cast<uint16_t>(~sum16(transport, pseudoSum(from, to, proto, transport.size()))));
  Bytes p(20);
  // Version 4 in the high nibble and a header length of 5 words, so 20 bytes with no options.
  p[0] = 0x45;
  put16(p, 2, static_cast<uint16_t>(20 + transport.size()));
  p[8] = 64;
  p[9] = proto;
  std::copy_n(from.addr.bytes.begin(), 4, p.begin() + 12);
  std::copy_n(to.addr.bytes.begin(), 4, p.begin() + 16);
  // Summed while bytes 10 and 11 are still zero, which is why parse() later sees 0xFFFF over the
  // whole header.
  put16(p, 10, static_cast<uint16_t>(~sum16(p)));
  p.insert(p.end(), transport.begin(), transport.end());
  return p;
}

// An 8-byte UDP header of source port, destination port and length. The checksum goes at offset 6.
Bytes udp(const Endpoint& from, const Endpoint& to, const Bytes& payload) {
  Bytes u(8);
  put16(u, 0, from.port);
  put16(u, 2, to.port);
  put16(u, 4, static_cast<uint16_t>(8 + payload.size()));
  u.insert(u.end(), payload.begin(), payload.end());
  return ipv4(from, to, kUdp, u, 6);
}

// A SYN announcing an MSS of 1460.
Bytes syn(const Endpoint& from, const Endpoint& to, uint32_t seq) {
  // 20 bytes of TCP header plus 4 bytes for the MSS option.
  Bytes t(24);
  put16(t, 0, from.port);
  put16(t, 2, to.port);
  put16(t, 4, static_cast<uint16_t>(seq >> 16));
  put16(t, 6, static_cast<uint16_t>(seq));
  // A data offset of 6 words, so 24 bytes, which places the option inside the header.
  t[12] = 6 << 4;
  // Only the SYN flag is set.
  t[13] = 0x02;
  put16(t, 14, 65535);
  // Option kind 2 with length 4: the MSS, whose value follows at bytes 22 and 23.
  t[20] = 2, t[21] = 4;
  put16(t, 22, 1460);
  return ipv4(from, to, kTcp, t, 16);
}

struct Parsed {
  Endpoint from, to;
  uint8_t proto = 0;
  Bytes transport;
};

// Reads what the inbound wrote, checking the IPv4 header's checksum and the transport's.
Parsed parse(const Bytes& p) {
  // A header or segment that carries a correct checksum sums to 0xFFFF. Ports are read at offsets
  // 0 and 2, which is the same layout for TCP and UDP.
  Parsed out;
  EXPECT_EQ(p.at(0), 0x45);
  EXPECT_EQ(sum16(Bytes(p.begin(), p.begin() + 20)), 0xFFFF) << "IPv4 header checksum";
  out.proto = p[9];
  out.transport.assign(p.begin() + 20, p.end());
  std::copy_n(p.begin() + 12, 4, out.from.addr.bytes.begin());
  std::copy_n(p.begin() + 16, 4, out.to.addr.bytes.begin());
  out.from.port = get16(out.transport, 0);
  out.to.port = get16(out.transport, 2);
  EXPECT_EQ(sum16(out.transport, pseudoSum(out.from, out.to, out.proto, out.transport.size())),
            0xFFFF)
      << "transport checksum";
  return out;
}

// Holds every TCP flow so none is closed during a test, and echoes each UDP datagram back from the
// destination it was sent to.
class Handler : public TunHandler {
 public:
  ~Handler() override { join(); }
  void onTcp(std::unique_ptr<base::Stream> flow, FlowInfo) override {
    ++tcpFlows;
    std::lock_guard lock(mu_);
    flows_.push_back(std::move(flow));
  }
  void onUdp(std::shared_ptr<TunUdpSession> session) override {
    ++udpSessions;
    std::lock_guard lock(mu_);
    threads_.emplace_back([session] {
      while (auto d = session->receive()) session->send(d->payload, d->destination);
    });
  }
  // The threads are swapped out under the lock but joined outside it, so onUdp() is never blocked
  // behind a join.
  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }
  std::atomic<int> tcpFlows{0}, udpSessions{0};

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<base::Stream>> flows_;
  std::vector<std::thread> threads_;
};

// Members are declared in dependency order: the queues before the adapter that uses them, and the
// handler before the inbound that calls it.
struct FakeTunInbound : ::testing::Test {
  void SetUp() override {
    auto started = startTunInbound(tun, handler);
    ASSERT_TRUE(started) << started.error().text();
    inbound = std::move(*started);
  }
  void TearDown() override {
    if (inbound) inbound->stop();
    handler.join();
  }

  // Queues a packet as one the system sent into the adapter, and wakes whoever waits on the
  // queues.
  void inject(Bytes packet) {
    std::lock_guard lock(queues->mu);
    queues->toDevice.push_back(std::move(packet));
    queues->cv.notify_all();
  }
  // The next packet the inbound wrote, or none within a second.
  std::optional<Bytes> written() {
    std::unique_lock lock(queues->mu);
    if (!queues->cv.wait_for(lock, 1s, [&] { return !queues->fromDevice.empty(); }))
      return std::nullopt;
    Bytes p = std::move(queues->fromDevice.front());
    queues->fromDevice.pop_front();
    return p;
  }

  std::shared_ptr<platform::FakeTun::Queues> queues = std::make_shared<platform::FakeTun::Queues>();
  // An MTU of 1400, which the SYN test expects back as an MSS of 1360.
  platform::FakeTun tun{queues, 1400};
  Handler handler;
  std::unique_ptr<TunStack> inbound;
};

TEST_F(FakeTunInbound, AnswersUdpFromTheDestinationWithChecksums) {
  Endpoint client = ep("10.0.0.2:5000"), server = ep("203.0.113.9:53");
  inject(udp(client, server, {'h', 'e', 'l', 'l', 'o'}));
  auto reply = written();
  ASSERT_TRUE(reply);
  Parsed r = parse(*reply);
  EXPECT_EQ(r.proto, kUdp);
  EXPECT_EQ(r.from, server);
  EXPECT_EQ(r.to, client);
  // The payload starts after the 8-byte UDP header.
  EXPECT_EQ(Bytes(r.transport.begin() + 8, r.transport.end()), (Bytes{'h', 'e', 'l', 'l', 'o'}));
}

TEST_F(FakeTunInbound, AcceptsASynToAnyAddressWithTheMssOfTheMtu) {
  Endpoint client = ep("10.0.0.2:40000"), server = ep("198.51.100.7:8443");
  inject(syn(client, server, 1000));
  auto reply = written();
  ASSERT_TRUE(reply);
  Parsed r = parse(*reply);
  ASSERT_EQ(r.proto, kTcp);
  EXPECT_EQ(r.from, server);
  EXPECT_EQ(r.to, client);
  EXPECT_EQ(r.transport[13], 0x12) << "SYN and ACK";
  // Bytes 8 to 11 hold the acknowledgement number. The SYN takes one sequence number, so a seq of
  // 1000 is acknowledged as 1001.
  EXPECT_EQ(get16(r.transport, 8) << 16 | get16(r.transport, 10), 1001u) << "acknowledges the SYN";
  // The options start with the MSS: the adapter's MTU less the IPv4 and TCP headers.
  ASSERT_GE(r.transport.size(), 24u);
  EXPECT_EQ(r.transport[20], 2);
  // 1400 - 20 (IPv4 header) - 20 (TCP header) = 1360.
  EXPECT_EQ(get16(r.transport, 22), 1400 - 40);
}

TEST_F(FakeTunInbound, LeavesIcmpAndMulticastOut) {
  Endpoint client = ep("10.0.0.2:5353");
  Bytes echo{8, 0, 0, 0, 0, 1, 0, 1};
  inject(ipv4(client, ep("203.0.113.9:0"), kIcmp, echo, 2));
  inject(udp(client, ep("224.0.0.251:5353"), {1}));
  EXPECT_FALSE(written());
  EXPECT_EQ(handler.udpSessions, 0);
}

}  // namespace
}  // namespace proxy
