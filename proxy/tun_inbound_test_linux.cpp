// The TUN inbound on a real adapter in a network namespace of its own: the kernel's sockets talk
// to addresses routed into the adapter, and a handler echoes what the inbound hands it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/net/scoped_netns_linux.h"
#include "proxy/tun_inbound.h"
#include "tests/support/private_root.h"

namespace proxy {
namespace {

using platform::Endpoint;
using platform::testing::ScopedNetns;
using namespace std::chrono_literals;

constexpr uint16_t kRefusedPort = 1;  // the handler drops these flows
constexpr uint16_t kHeldPort = 2;     // the handler reads these only once released
constexpr uint16_t kRereadPort = 3;   // after its echo the handler reads once more when released
constexpr uint16_t kFloodPort = 4;    // the handler writes kFloodBytes into these, then ends them
constexpr size_t kFloodBytes = 16 << 20;

std::vector<uint8_t> pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 131 + seed + i / 7919);
  return data;
}

// Echoes every TCP flow and every UDP datagram back, the datagram from where it was sent.
class EchoHandler : public TunHandler {
 public:
  void onTcp(std::unique_ptr<base::Stream> flow, FlowInfo info) override {
    std::lock_guard lock(mu_);
    flows.push_back(info);
    if (info.destination.port == kRefusedPort) return;
    threads_.emplace_back([this, port = info.destination.port, flow = std::move(flow)] {
      if (port == kFloodPort) return flood(*flow);
      if (port == kHeldPort) waitReleased();
      echo(*flow, port == kRereadPort);
    });
  }

  void onUdp(std::shared_ptr<TunUdpSession> session) override {
    std::lock_guard lock(mu_);
    ++udpSessions;
    threads_.emplace_back([this, session] {
      while (auto d = session->receive()) session->send(d->payload, d->destination);
      ++udpEnded;
    });
  }

  void release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  void join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (auto& t : threads) t.join();
  }

  std::vector<FlowInfo> seen() {
    std::lock_guard lock(mu_);
    return flows;
  }

  std::atomic<int> udpSessions{0}, udpEnded{0}, readFailures{0};
  std::atomic<int> lastRead{1};    // 0: the end of the stream, -1: a failure
  std::atomic<size_t> flooded{0};  // what write() took from the flooding handler

 private:
  void waitReleased() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return released_; });
  }

  // With `reread`, the flow stays open after the echo until released, then is read once more.
  void echo(base::Stream& flow, bool reread) {
    std::vector<uint8_t> buf(64 * 1024);
    for (;;) {
      auto n = flow.read(buf);
      if (!n) {
        ++readFailures;
        break;
      }
      if (*n == 0) {
        flow.shutdownWrite();
        if (reread) {
          waitReleased();
          std::this_thread::sleep_for(100ms);  // the system's last ACK reaches the inbound
          lastRead = flow.read(buf) ? 0 : -1;
        }
        break;
      }
      if (!flow.write(std::span(buf).first(*n))) break;
    }
    flow.close();
  }

  void flood(base::Stream& flow) {
    auto data = pattern(kFloodBytes, 4);
    for (size_t at = 0; at < data.size(); at += 64 * 1024) {
      if (!flow.write(std::span(data).subspan(at, 64 * 1024))) break;
      flooded += 64 * 1024;
    }
    flow.shutdownWrite();
    flow.close();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<FlowInfo> flows;
  std::vector<std::thread> threads_;
};

// A kernel socket of the test, closed on scope exit.
struct Socket {
  int fd = -1;
  explicit Socket(int f) : fd(f) {}
  Socket(Socket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

sockaddr_storage sockaddrOf(const Endpoint& e, socklen_t& len) {
  sockaddr_storage ss{};
  if (e.addr.v6) {
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(e.port);
    std::memcpy(&a->sin6_addr, e.addr.bytes.data(), 16);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    a->sin_port = htons(e.port);
    std::memcpy(&a->sin_addr, e.addr.bytes.data(), 4);
    len = sizeof *a;
  }
  return ss;
}

Endpoint endpointOf(const sockaddr_storage& ss) {
  Endpoint e;
  if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    e.addr.v6 = true;
    std::memcpy(e.addr.bytes.data(), &a->sin6_addr, 16);
    e.port = ntohs(a->sin6_port);
  } else {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(e.addr.bytes.data(), &a->sin_addr, 4);
    e.port = ntohs(a->sin_port);
  }
  return e;
}

Endpoint ep(const char* text) {
  return *platform::parseEndpoint(text);
}

Socket makeSocket(const Endpoint& e, int type) {
  Socket s(::socket(e.addr.v6 ? AF_INET6 : AF_INET, type | SOCK_CLOEXEC, 0));
  timeval tv{20, 0};  // a broken inbound fails the test instead of hanging it
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(s.fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return s;
}

Socket connectTo(const Endpoint& e) {
  Socket s = makeSocket(e, SOCK_STREAM);
  socklen_t len;
  auto ss = sockaddrOf(e, len);
  EXPECT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << strerror(errno);
  return s;
}

Endpoint localOf(const Socket& s) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(s.fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return endpointOf(ss);
}

bool sendAll(int fd, std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data = data.subspan(static_cast<size_t>(n));
  }
  return true;
}

// Reads until the peer's FIN; what arrived, and the errno of a failed read (0 at a clean end).
std::pair<std::vector<uint8_t>, int> readToEnd(int fd) {
  std::vector<uint8_t> got;
  uint8_t buf[65536];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n == 0) return {got, 0};
    if (n < 0) return {got, errno};
    got.insert(got.end(), buf, buf + n);
  }
}

// Sends `data`, half-closes, and returns the echo read to its end.
std::vector<uint8_t> echoThrough(const Endpoint& to, const std::vector<uint8_t>& data) {
  Socket s = connectTo(to);
  std::thread writer([&] {
    EXPECT_TRUE(sendAll(s.fd, data));
    ::shutdown(s.fd, SHUT_WR);
  });
  auto [got, err] = readToEnd(s.fd);
  writer.join();
  EXPECT_EQ(err, 0) << strerror(err);
  return got;
}

struct TunInboundTest : ::testing::Test {
  void SetUp() override {
    if (!tests::privateRoot()) GTEST_SKIP() << tests::kNeedsRoot;
    ASSERT_TRUE(ns.ok());
    // plain packets, as the core opens its adapter
    auto created = platform::openTun("veltrano-tcp", platform::TunOptions{.mtu = 1420});
    ASSERT_TRUE(created) << created.error().text();
    tun = std::move(*created);
    // Two test subnets routed into the adapter; nothing answers there but the inbound.
    ASSERT_TRUE(
        ScopedNetns::sh("ip addr add 10.99.0.1/32 dev veltrano-tcp && "
                        "ip route add 198.18.0.0/24 dev veltrano-tcp src 10.99.0.1 && "
                        "ip -6 addr add fd00:99::1/128 dev veltrano-tcp nodad && "
                        "ip -6 route add fd00:98::/64 dev veltrano-tcp src fd00:99::1"));
    start();
  }

  void start(TunInboundOptions options = {}) {
    auto started = startTunInbound(*tun, handler, options);
    ASSERT_TRUE(started) << started.error().text();
    inbound = std::move(*started);
  }

  void TearDown() override {
    if (inbound) inbound->stop();
    handler.join();
  }

  ScopedNetns ns;
  std::unique_ptr<platform::TunAdapter> tun;
  EchoHandler handler;
  std::unique_ptr<TunStack> inbound;
};

TEST_F(TunInboundTest, EchoesMegabytesIntactOnAnyAddressAndPort) {
  const char* destinations[] = {"198.18.0.7:80", "198.18.0.200:443", "[fd00:98::5]:8080"};
  for (const char* text : destinations) {
    SCOPED_TRACE(text);
    Endpoint to = ep(text);
    auto data = pattern(4 << 20, static_cast<uint8_t>(to.port));
    Socket s = connectTo(to);
    Endpoint from = localOf(s);
    std::thread writer([&] {
      EXPECT_TRUE(sendAll(s.fd, data));
      ::shutdown(s.fd, SHUT_WR);
    });
    auto [got, err] = readToEnd(s.fd);
    writer.join();
    EXPECT_EQ(err, 0);
    EXPECT_TRUE(got == data) << "echoed " << got.size() << " of " << data.size() << " bytes";
    auto flows = handler.seen();
    ASSERT_FALSE(flows.empty());
    EXPECT_EQ(flows.back().destination, to);
    EXPECT_EQ(flows.back().source, from);
  }
}

TEST_F(TunInboundTest, CarriesManyFlowsAtOnce) {
  constexpr int kFlows = 200;
  std::vector<std::thread> clients;
  std::atomic<int> intact{0};
  for (int i = 0; i < kFlows; ++i) {
    clients.emplace_back([&, i] {
      Endpoint to = ep(i % 2 ? "[fd00:98::77]:1000" : "198.18.0.77:1000");
      to.port = static_cast<uint16_t>(1000 + i);
      auto data = pattern(64 * 1024, static_cast<uint8_t>(i));
      if (echoThrough(to, data) == data) ++intact;
    });
  }
  for (auto& c : clients) c.join();
  EXPECT_EQ(intact, kFlows);
}

TEST_F(TunInboundTest, PassesHalfCloseOnBothWays) {
  // The client's FIN reaches the handler as the end of its reads while the client still reads;
  // the handler's shutdownWrite then reaches the client as its end of stream, after the data.
  Socket s = connectTo(ep("198.18.0.9:7"));
  ASSERT_TRUE(sendAll(s.fd, pattern(1000, 1)));
  ASSERT_EQ(::shutdown(s.fd, SHUT_WR), 0);
  auto [got, err] = readToEnd(s.fd);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(got, pattern(1000, 1));
}

TEST_F(TunInboundTest, AFlowBothSidesClosedStillReadsAsEnded) {
  // The system's FIN first, then the handler's; once the system acknowledged it lwIP lets the
  // connection go while the handler still holds its stream.
  Socket s = connectTo(ep("198.18.0.9:3"));
  ASSERT_TRUE(sendAll(s.fd, pattern(10, 1)));
  ASSERT_EQ(::shutdown(s.fd, SHUT_WR), 0);
  EXPECT_EQ(readToEnd(s.fd), std::make_pair(pattern(10, 1), 0));
  handler.release();
  handler.join();
  EXPECT_EQ(handler.lastRead, 0);
}

TEST_F(TunInboundTest, ResetsAFlowTheHandlerDropped) {
  Endpoint to = ep("198.18.0.9:1");
  Socket s = makeSocket(to, SOCK_STREAM);
  socklen_t len;
  auto ss = sockaddrOf(to, len);
  // The reset may land before connect returns or after.
  if (::connect(s.fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    EXPECT_EQ(errno, ECONNRESET);
    return;
  }
  auto [got, err] = readToEnd(s.fd);
  EXPECT_EQ(err, ECONNRESET);
  EXPECT_TRUE(got.empty());
}

TEST_F(TunInboundTest, SlowReaderClosesTheWindowInsteadOfBuffering) {
  Socket s = connectTo(ep("198.18.0.9:2"));
  int small = 64 * 1024;
  setsockopt(s.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  // Push until the kernel stops taking data: the inbound's window plus the socket's buffer.
  auto data = pattern(16 << 20, 3);
  size_t sent = 0;
  while (sent < data.size()) {
    ssize_t n = ::send(s.fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    ASSERT_EQ(errno, EAGAIN);
    // Give the inbound time to take what its window allows, then look again.
    std::this_thread::sleep_for(200ms);
    n = ::send(s.fd, data.data() + sent, data.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0) break;
    sent += static_cast<size_t>(n);
  }
  EXPECT_LT(sent, 2u << 20) << "the inbound took data its reader never asked for";
  // Released, the reader gets everything in order.
  handler.release();
  std::thread writer([&] {
    EXPECT_TRUE(sendAll(s.fd, std::span(data).subspan(sent)));
    ::shutdown(s.fd, SHUT_WR);
  });
  auto [got, err] = readToEnd(s.fd);
  writer.join();
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(got == data);
}

TEST_F(TunInboundTest, SlowSystemReaderBlocksTheWriterThenGetsAllBeforeTheEnd) {
  Endpoint to = ep("198.18.0.9:4");
  Socket s = makeSocket(to, SOCK_STREAM);
  int small = 64 * 1024;
  setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  socklen_t len;
  auto ss = sockaddrOf(to, len);
  ASSERT_EQ(::connect(s.fd, reinterpret_cast<sockaddr*>(&ss), len), 0) << strerror(errno);
  // Unread, the system's window closes: the handler's writes must stop at the inbound's bound.
  std::this_thread::sleep_for(500ms);
  EXPECT_LT(handler.flooded, 4u << 20) << "write() took data the system never read";
  // What the handler wrote before it closed the flow arrives whole, then the end.
  auto [got, err] = readToEnd(s.fd);
  EXPECT_EQ(err, 0);
  EXPECT_TRUE(got == pattern(kFloodBytes, 4)) << "read " << got.size() << " bytes";
}

TEST_F(TunInboundTest, EchoesUdpFromTheAddressTheSystemSentTo) {
  for (const char* family : {"v4", "v6"}) {
    SCOPED_TRACE(family);
    bool v6 = family[1] == '6';
    Endpoint targets[] = {ep(v6 ? "[fd00:98::53]:53" : "198.18.0.53:53"),
                          ep(v6 ? "[fd00:98::99]:5000" : "198.18.0.99:5000")};
    Socket s = makeSocket(targets[0], SOCK_DGRAM);
    // UDP may lose a datagram (a queue full under a busy machine): a few tries, 2 s each
    timeval tv{2, 0};
    setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int before = handler.udpSessions;
    for (const Endpoint& to : targets) {
      socklen_t len;
      auto ss = sockaddrOf(to, len);
      auto payload = pattern(1200, static_cast<uint8_t>(to.port));
      uint8_t buf[2048];
      sockaddr_storage from{};
      // a late echo of an earlier try, or of the other target, is read past
      bool echoed = false;
      for (int attempt = 0; attempt < 5 && !echoed; ++attempt) {
        ASSERT_EQ(::sendto(s.fd, payload.data(), payload.size(), 0,
                           reinterpret_cast<sockaddr*>(&ss), len),
                  static_cast<ssize_t>(payload.size()));
        while (!echoed) {
          socklen_t fromLen = sizeof from;
          ssize_t n =
              ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
          if (n < 0) break;
          echoed = endpointOf(from) == to && n == static_cast<ssize_t>(payload.size()) &&
                   std::equal(payload.begin(), payload.end(), buf);
        }
      }
      EXPECT_TRUE(echoed) << "no echo from " << to.text();
    }
    // One source socket, one session, whatever the destinations.
    EXPECT_EQ(handler.udpSessions - before, 1);
  }
}

TEST_F(TunInboundTest, EndsIdleUdpSessionsAndStartsAfreshAfter) {
  inbound->stop();
  start({.udpIdle = 300ms});
  Endpoint to = ep("198.18.0.53:53");
  Socket s = makeSocket(to, SOCK_DGRAM);
  socklen_t len;
  auto ss = sockaddrOf(to, len);
  auto ping = [&] {
    uint8_t byte = 7, back = 0;
    ASSERT_EQ(::sendto(s.fd, &byte, 1, 0, reinterpret_cast<sockaddr*>(&ss), len), 1);
    ASSERT_EQ(::recv(s.fd, &back, 1, 0), 1);
  };
  ping();
  for (int i = 0; i < 50 && handler.udpEnded == 0; ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(handler.udpEnded, 1);
  ping();
  EXPECT_EQ(handler.udpSessions, 2);
}

TEST_F(TunInboundTest, StopEndsEveryFlowAndAnotherInboundCanStart) {
  Socket held = connectTo(ep("198.18.0.9:2"));  // its handler blocks until released
  Socket open = connectTo(ep("[fd00:98::9]:22"));
  ASSERT_TRUE(sendAll(open.fd, pattern(100, 0)));
  uint8_t buf[100];
  ASSERT_EQ(::recv(open.fd, buf, sizeof buf, MSG_WAITALL), 100);
  Socket udp = makeSocket(ep("198.18.0.53:53"), SOCK_DGRAM);
  socklen_t len;
  auto ss = sockaddrOf(ep("198.18.0.53:53"), len);
  ASSERT_EQ(::sendto(udp.fd, buf, 1, 0, reinterpret_cast<sockaddr*>(&ss), len), 1);
  ASSERT_EQ(::recv(udp.fd, buf, 1, 0), 1);

  auto second = startTunInbound(*tun, handler);
  EXPECT_FALSE(second);
  inbound->stop();
  handler.release();
  handler.join();  // every handler thread came back
  EXPECT_EQ(handler.readFailures, 2);
  EXPECT_EQ(handler.udpEnded, 1);
  EXPECT_EQ(readToEnd(open.fd).second, ECONNRESET);
  EXPECT_EQ(readToEnd(held.fd).second, ECONNRESET);

  start();
  auto data = pattern(100000, 9);
  EXPECT_TRUE(echoThrough(ep("198.18.0.9:7"), data) == data);
}

}  // namespace
}  // namespace proxy
