#include "wireguard/device.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <regex>
#include <thread>

#include "platform/tun/fake_tun.h"
#include "platform/tun/test_packets.h"
#include "wireguard/crypto.h"
#include "wireguard/device_impl.h"
#include "wireguard/test_hex.h"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// Counts the allocations of the device's data-path threads while `counting` is on. The threads
// mark themselves by moving a packet through an adapter that sets `onDataPath`, so allocations of
// the timer thread, the test's own thread or a sanitizer's runtime do not count.
namespace {
std::atomic<bool> counting{false};
std::atomic<size_t> allocations{0};
thread_local bool onDataPath = false;
}  // namespace

void* operator new(size_t n) {
  if (onDataPath && counting) ++allocations;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace wg {
namespace {

using namespace std::chrono_literals;
using testing::hex;

std::vector<uint8_t> ipv4(std::array<uint8_t, 4> src, std::array<uint8_t, 4> dst, size_t payload) {
  std::vector<uint8_t> p(20 + payload, 0xab);
  size_t total = p.size();
  p[0] = 0x45;
  p[1] = 0;
  p[2] = static_cast<uint8_t>(total >> 8);
  p[3] = static_cast<uint8_t>(total);
  p[8] = 64;
  p[9] = 17;
  std::copy(src.begin(), src.end(), p.begin() + 12);
  std::copy(dst.begin(), dst.end(), p.begin() + 16);
  return p;
}

std::string valueOf(const std::string& dump, const std::string& key) {
  std::smatch m;
  std::regex re("(^|\n)" + key + "=([^\n]*)");
  return std::regex_search(dump, m, re) ? m[2].str() : "";
}

// Passes packets through to another adapter and marks the threads that move them. With
// `segments`, a packet longer than the MTU comes as a large TCP segment to cut in pieces of 1000
// bytes, as the system hands them over with offloads on.
class DataPathTun final : public platform::TunAdapter {
 public:
  DataPathTun(std::unique_ptr<platform::TunAdapter> inner, bool segments)
      : inner_(std::move(inner)), segments_(segments) {}
  platform::Luid luid() const override { return inner_->luid(); }
  std::string name() const override { return inner_->name(); }
  int mtu() const override { return inner_->mtu(); }
  void close() override { inner_->close(); }
  base::Result<size_t> read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes,
                            std::chrono::milliseconds wait) override {
    onDataPath = true;
    return inner_->read(bufs, sizes, wait);
  }
  base::Status write(std::span<const uint8_t> packet) override {
    onDataPath = true;
    return inner_->write(packet);
  }
  bool offloads() const override { return segments_; }
  base::Result<size_t> readSegments(std::span<const std::span<uint8_t>> bufs,
                                    std::span<size_t> sizes, std::span<platform::Offload> offloads,
                                    std::chrono::milliseconds wait) override {
    auto n = TunAdapter::readSegments(bufs, sizes, offloads, wait);
    for (size_t i = 0; segments_ && n && i < *n; ++i)
      if (sizes[i] > size_t(mtu())) offloads[i] = {platform::Offload::Segments::tcp4, true, 1000};
    return n;
  }

 private:
  std::unique_ptr<platform::TunAdapter> inner_;
  const bool segments_;
};

struct Node {
  explicit Node(const Timers& timers = Timers{}) : Node(timers, false) {}
  Node(const Timers& timers, bool markDataPath, bool segments = false) {
    EXPECT_TRUE(cryptoInit());
    priv = generatePrivate();
    pub = publicFrom(priv);
    q = std::make_shared<platform::FakeTun::Queues>();
    std::unique_ptr<platform::TunAdapter> tun = std::make_unique<platform::FakeTun>(q);
    if (markDataPath) tun = std::make_unique<DataPathTun>(std::move(tun), segments);
    auto d = createDevice(
        std::move(tun),
        [this](std::string_view e) {
          std::lock_guard lock(q->mu);
          errors.emplace_back(e);
        },
        timers);
    EXPECT_TRUE(d);
    dev = std::move(*d);
  }
  std::string privHex() const { return hex(priv.data(), 32); }
  std::string pubHex() const { return hex(pub.data(), 32); }
  std::string port() { return valueOf(*dev->get(), "listen_port"); }
  void inject(std::vector<uint8_t> p) {
    std::lock_guard lock(q->mu);
    q->toDevice.push_back(std::move(p));
    q->cv.notify_all();
  }
  // The next packet the device wrote, waiting up to `wait`. Where a packet is expected the wait
  // is long: it bounds a failure, not a pass, and a starved machine (Wine) is slow.
  std::optional<std::vector<uint8_t>> take(std::chrono::milliseconds wait = 20s) {
    std::unique_lock lock(q->mu);
    if (!q->cv.wait_for(lock, wait, [&] { return !q->fromDevice.empty(); })) return std::nullopt;
    auto p = std::move(q->fromDevice.front());
    q->fromDevice.pop_front();
    return p;
  }
  Key priv, pub;
  std::shared_ptr<platform::FakeTun::Queues> q;
  std::unique_ptr<Device> dev;
  std::vector<std::string> errors;
};

// a (10.0.0.1) knows b's endpoint; b (10.0.0.2) learns a's from the handshake.
void connect(Node& a, Node& b, const std::string& extra = "", const std::string& extraB = "") {
  ASSERT_TRUE(b.dev->set("private_key=" + b.privHex() + "\n" + (extraB.empty() ? extra : extraB) +
                         "public_key=" + a.pubHex() + "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE(b.dev->up());
  ASSERT_TRUE(a.dev->set("private_key=" + a.privHex() + "\n" + extra + "public_key=" + b.pubHex() +
                         "\nendpoint=127.0.0.1:" + b.port() + "\nallowed_ip=10.0.0.0/24\n"));
  ASSERT_TRUE(a.dev->up());
}

TEST(Device, CarriesPacketsBothWaysAfterAHandshake) {
  Node a, b;
  connect(a, b);
  auto out = ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 100);
  a.inject(out);
  auto got = b.take();
  ASSERT_TRUE(got) << "the first packet waits for the handshake and then arrives";
  EXPECT_EQ(*got, out) << "padding is stripped by the IP length";
  auto back = ipv4({10, 0, 0, 2}, {10, 0, 0, 1}, 1380);
  b.inject(back);
  auto gotBack = b.take(200ms);
  EXPECT_FALSE(gotBack);
  gotBack = a.take();
  ASSERT_TRUE(gotBack);
  EXPECT_EQ(*gotBack, back);

  // Neither side accepts a source address that it does not route to the other.
  b.inject(ipv4({10, 0, 1, 99}, {10, 0, 0, 1}, 10));
  a.inject(ipv4({10, 0, 0, 5}, {10, 0, 0, 2}, 10));
  EXPECT_FALSE(a.take(300ms));
  EXPECT_FALSE(b.take(10ms));

  auto dump = *a.dev->get();
  EXPECT_NE(valueOf(dump, "last_handshake_time_sec"), "0");
  EXPECT_NE(valueOf(dump, "tx_bytes"), "0");
  EXPECT_NE(valueOf(dump, "rx_bytes"), "0");
  EXPECT_EQ(valueOf(*b.dev->get(), "endpoint"), "127.0.0.1:" + a.port()) << "learnt by roaming";
  EXPECT_TRUE(a.errors.empty() && b.errors.empty());
}

TEST(Device, StatusDumpKeepsTheFixedLineOrder) {
  Node a;
  ASSERT_TRUE(a.dev->set("private_key=" + a.privHex() +
                         "\njc=3\njmin=10\njmax=20\ns1=0\ns2=7\nh1=11\nh2=12\nh3=13\nh4=14\n"
                         "replace_peers=true\npublic_key=" +
                         std::string(64, 'a') + "\npreshared_key=" + std::string(64, 'b') +
                         "\nendpoint=[2001:db8::1]:443\npersistent_keepalive_interval=0\n"
                         "replace_allowed_ips=true\nallowed_ip=0.0.0.0/0\nallowed_ip=::/0\n"));
  std::string expected = "private_key=" + a.privHex() +
                         "\njc=3\njmin=10\njmax=20\ns2=7\nh1=11\nh2=12\nh3=13\nh4=14\npublic_key=" +
                         std::string(64, 'a') + "\npreshared_key=" + std::string(64, 'b') +
                         "\nprotocol_version=1\nendpoint=[2001:db8::1]:443\n"
                         "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\ntx_bytes=0\n"
                         "rx_bytes=0\npersistent_keepalive_interval=0\nallowed_ip=0.0.0.0/0\n"
                         "allowed_ip=::/0\n";
  EXPECT_EQ(*a.dev->get(), expected);
  ASSERT_TRUE(a.dev->up());
  EXPECT_NE(valueOf(*a.dev->get(), "listen_port"), "");
}

TEST(Device, ARejectedSettingsTextChangesNothing) {
  Node a;
  std::string base = "private_key=" + a.privHex() + "\npublic_key=" + std::string(64, 'a') +
                     "\nallowed_ip=10.0.0.0/8\n";
  ASSERT_TRUE(a.dev->set(base));
  auto before = *a.dev->get();
  const char* bad[] = {
      "jmin=30\njmax=20\n",
      "h1=5\nh2=5\n",
      "jmax=70000\n",
      "jc=-1\n",
      "private_key=xyz\n",
      "colour=blue\n",
      "public_key="
      "cc\n",
      "replace_peers=true\npublic_key="
      "0000000000000000000000000000000000000000000000000000000000000001\n"
      "endpoint=no-port\n",
      "replace_peers=true\nno equals sign\n",
  };
  for (const char* text : bad) {
    auto st = a.dev->set(text);
    EXPECT_FALSE(st) << text;
    if (!st) {
      EXPECT_FALSE(st.error().text().empty());
    }
    EXPECT_EQ(*a.dev->get(), before) << text;
  }
}

TEST(Device, UpdateOnlyMovesTheEndpointOfAKnownPeerAndCreatesNone) {
  Node a;
  std::string peer = "public_key=" + std::string(64, 'a') + "\n";
  ASSERT_TRUE(a.dev->set("private_key=" + a.privHex() + "\n" + peer +
                         "endpoint=192.0.2.1:51820\npersistent_keepalive_interval=25\n"
                         "allowed_ip=10.0.0.0/8\n"));
  ASSERT_TRUE(a.dev->set(peer + "update_only=true\nendpoint=192.0.2.1:443\n"));
  ASSERT_TRUE(a.dev->set("public_key=" + std::string(64, 'c') +
                         "\nupdate_only=true\nendpoint=192.0.2.9:443\n"));
  auto dump = *a.dev->get();
  EXPECT_EQ(valueOf(dump, "endpoint"), "192.0.2.1:443");
  EXPECT_EQ(valueOf(dump, "persistent_keepalive_interval"), "25");
  EXPECT_EQ(valueOf(dump, "allowed_ip"), "10.0.0.0/8");
  EXPECT_EQ(dump.find(std::string(64, 'c')), std::string::npos);
}

TEST(Device, ObfuscatedPairTalksAndADifferentH1NeverHandshakes) {
  const std::string obf =
      "jc=3\njmin=10\njmax=50\ns1=15\ns2=25\nh1=1001\nh2=1002\nh3=1003\nh4=1004\n";
  {
    Node a, b;
    connect(a, b, obf);
    auto out = ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 60);
    a.inject(out);
    auto got = b.take();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, out);
  }
  {
    Node a, b;
    std::string other = obf;
    other.replace(other.find("h1=1001"), 7, "h1=2001");
    connect(a, b, obf, other);
    a.inject(ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 60));
    EXPECT_FALSE(b.take(1500ms));
    EXPECT_EQ(valueOf(*a.dev->get(), "last_handshake_time_sec"), "0");
  }
}

// The wall-clock time of the newest handshake, in nanoseconds; 0 before the first.
int64_t lastHandshake(Device& dev) {
  auto dump = *dev.get();
  return std::stoll(valueOf(dump, "last_handshake_time_sec")) * 1'000'000'000 +
         std::stoll(valueOf(dump, "last_handshake_time_nsec"));
}

TEST(Device, RekeysWhenTheKeysAgeAndKeepsCarrying) {
  Timers fast;
  fast.rekeyAfter = 600ms;
  fast.rekeyTimeout = 300ms;
  // Nothing else starts a handshake within the bound below: the timers do keepalive +
  // rekeyTimeout after data that got no answer, the receive path at rejectAfter - keepalive -
  // rekeyTimeout.
  fast.keepalive = 20s;
  fast.rejectAfter = 60s;
  constexpr auto kBound = 15s;
  Node a(fast), b(fast);
  connect(a, b);
  a.inject(ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 10));
  ASSERT_TRUE(b.take());
  const int64_t first = lastHandshake(*a.dev);
  const auto start = std::chrono::steady_clock::now();
  // a keeps sending until it has made a new handshake; every packet arrives meanwhile. Each step
  // waits for its packet, so the loop follows the devices however slow they run.
  for (int i = 0; lastHandshake(*a.dev) == first; ++i) {
    ASSERT_LT(std::chrono::steady_clock::now() - start, kBound) << "no new handshake, " << i;
    auto p = ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 10 + i % 100);
    a.inject(p);
    auto got = b.take();
    ASSERT_TRUE(got) << i;
    EXPECT_EQ(*got, p);
    std::this_thread::sleep_for(20ms);  // paces the packets; nothing is decided by it
  }
  auto p = ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 77);
  a.inject(p);
  auto got = b.take();
  ASSERT_TRUE(got) << "the new keys carry";
  EXPECT_EQ(*got, p);
}

// Counts the packets an adapter took; a test waits for a count.
class WrittenCount {
 public:
  void add(size_t n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    cv_.notify_all();
  }
  // The count once it reaches `n`, or after `wait` (long: it bounds a failure only).
  size_t waitFor(size_t n, std::chrono::milliseconds wait = 20s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, wait, [&] { return count_ >= n; });
    return count_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  size_t count_ = 0;
};

// An adapter that swallows what the device writes, without allocating; its callers are marked
// as data-path threads. With offloads it takes merged packets too.
class CountingTun final : public platform::TunAdapter {
 public:
  CountingTun(WrittenCount& written, bool offloads) : written_(written), offloads_(offloads) {}
  platform::Luid luid() const override { return 8; }
  std::string name() const override { return "counting"; }
  int mtu() const override { return platform::kDefaultMtu; }
  void close() override {}
  base::Result<size_t> read(std::span<const std::span<uint8_t>>, std::span<size_t>,
                            std::chrono::milliseconds wait) override {
    onDataPath = true;
    std::this_thread::sleep_for(wait);
    return size_t(0);
  }
  base::Status write(std::span<const uint8_t>) override {
    onDataPath = true;
    written_.add();
    return {};
  }
  bool offloads() const override { return offloads_; }
  base::Status writeMerged(std::span<const std::span<const uint8_t>> pieces,
                           const platform::Offload&) override {
    onDataPath = true;
    written_.add(pieces.size());
    return {};
  }

 private:
  WrittenCount& written_;
  const bool offloads_;
};

// a's send path and b's receive path carry the packets; the allocations of the threads that run
// them are counted. With offloads, a cuts large segments and b merges what it decrypts.
struct DataPath : ::testing::TestWithParam<bool> {};

TEST_P(DataPath, NeitherPathAllocatesPerPacket) {
  const bool offloads = GetParam();
  Node a(Timers{}, true, offloads);
  WrittenCount written;
  Key privB = generatePrivate(), pubB = publicFrom(privB);
  auto b = createDevice(std::make_unique<CountingTun>(written, offloads), nullptr);
  ASSERT_TRUE(b);
  ASSERT_TRUE((*b)->set("private_key=" + hex(privB.data(), 32) + "\npublic_key=" + a.pubHex() +
                        "\nallowed_ip=10.0.0.1/32\n"));
  ASSERT_TRUE((*b)->up());
  ASSERT_TRUE(a.dev->set("private_key=" + a.privHex() + "\npublic_key=" + hex(pubB.data(), 32) +
                         "\nendpoint=127.0.0.1:" + valueOf(*(*b)->get(), "listen_port") +
                         "\nallowed_ip=10.0.0.0/24\n"));
  ASSERT_TRUE(a.dev->up());
  a.inject(ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 100));
  ASSERT_EQ(written.waitFor(1), 1u) << "the handshake completed";

  // In bursts that the receiving socket's buffer holds, each awaited: a burst larger than the
  // buffer loses packets whenever the receiving thread falls behind, as it does under Wine. A
  // segment of one TCP flow is three packets.
  constexpr size_t kBursts = 10, kBurst = 50;
  const size_t perPacket = offloads ? 3 : 1;
  const platform::testing::Flow flow{false, true, 40000, {10, 0, 0, 1}, {10, 0, 0, 2}};
  allocations = 0;
  counting = true;
  size_t arrived = 1, sent = 0;
  for (size_t burst = 0; burst < kBursts && arrived == 1 + sent; ++burst) {
    {
      std::lock_guard lock(a.q->mu);
      for (size_t i = 0; i < kBurst; ++i, ++sent) {
        auto seq = static_cast<uint32_t>(3000 * sent);
        a.q->toDevice.push_back(
            offloads ? platform::testing::packet(flow, seq, static_cast<uint16_t>(3 * sent), 0x10,
                                                 platform::testing::payloadOf(3000))
                     : ipv4({10, 0, 0, 1}, {10, 0, 0, 2}, 1000));
      }
    }
    a.q->cv.notify_all();
    arrived = 1 + (written.waitFor(1 + sent * perPacket) - 1) / perPacket;
  }
  counting = false;
  EXPECT_EQ(arrived, 1 + kBursts * kBurst);
  EXPECT_EQ(allocations, 0u);
  (*b)->close();
}

INSTANTIATE_TEST_SUITE_P(Device, DataPath, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Offloads" : "Plain"; });

TEST(Device, CloseIsIdempotentAndRefusesUpAfterwards) {
  Node a;
  ASSERT_TRUE(a.dev->set("private_key=" + a.privHex() + "\n"));
  ASSERT_TRUE(a.dev->up());
  a.dev->close();
  a.dev->close();
  EXPECT_FALSE(a.dev->up());
  std::lock_guard lock(a.q->mu);
  EXPECT_TRUE(a.q->closed) << "closing the device closes its adapter";
}

}  // namespace
}  // namespace wg
