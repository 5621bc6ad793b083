// The device's receive path and timers driven by a script: each step is a message of a peer with
// fixed keys (bent where the script says), a raw datagram, a flood, a timer pass, a step of the
// clock, a move of the sender or a change of the settings. Checked on the way: what reaches the
// adapter is a whole IP packet from the peer's allowed addresses, a transport message is delivered
// at most once, and what the device sends its peer is well formed.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/tun/fake_tun.h"
#include "wireguard/device_impl.h"
#include "wireguard/messages.h"
#include "wireguard/test_hex.h"
#include "wireguard/test_peer.h"

namespace wg::testing {
namespace {

using namespace std::chrono_literals;

// Reads the script from the front; past its end every read gives zeros.
class Script {
 public:
  Script(const uint8_t* data, size_t size) : rest_(data, size) {}
  bool done() const { return rest_.empty(); }
  uint8_t byte() {
    if (rest_.empty()) return 0;
    uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  uint16_t u16() {
    uint16_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
  }
  uint64_t u64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(byte()) << (8 * i);
    return v;
  }
  std::span<const uint8_t> bytes(size_t n) {
    auto out = rest_.first(std::min(n, rest_.size()));
    rest_ = rest_.subspan(out.size());
    return out;
  }

 private:
  std::span<const uint8_t> rest_;
};

std::string hexKey(const Key& k) {
  return hex(k.data(), k.size());
}

// The peer owns these; a second peer the script cannot speak for owns 10.0.1.0/24.
constexpr uint8_t kAllowedV4[] = {10, 0, 0};
constexpr uint8_t kAllowedV6[] = {0xfd, 0, 0, 0, 0, 0, 0, 0};
constexpr char kObfuscation[] = "jc=2\njmin=40\njmax=60\ns1=7\ns2=9\nh1=11\nh2=12\nh3=13\nh4=14\n";
// Datagrams into the device and handshakes of the peer per run, so that no input runs for long:
// a handshake costs each side a few key exchanges.
constexpr size_t kBudget = 4096;
constexpr int kMaxHandshakes = 6;

const Identity& deviceIdentity() {
  static const Identity id = fixedIdentity(0x11);
  return id;
}
const Identity& peerIdentity() {
  static const Identity id = fixedIdentity(0x22);
  return id;
}

// Settings bit 0: the obfuscation; the peer builds its messages with the same values.
Obfuscation obfuscationOf(uint8_t settings) {
  Obfuscation obf;
  if (settings & 1) {
    obf.s1 = 7;
    obf.s2 = 9;
    obf.h = {11, 12, 13, 14};
  }
  return obf;
}

class Rig {
 public:
  // settings: bit 0 the obfuscation, bit 1 a preshared key, bit 2 no persistent keep-alive.
  explicit Rig(uint8_t settings)
      : obf_(obfuscationOf(settings)),
        queues_(std::make_shared<platform::FakeTun::Queues>()),
        device_(std::make_unique<platform::FakeTun>(queues_), nullptr, Timers{}),
        keepalive_((settings & 4) == 0),
        peer_(peerIdentity(), deviceIdentity().pub, obf_) {
    std::string text = "private_key=" + hexKey(deviceIdentity().priv) + "\n";
    if (settings & 1) text += kObfuscation;
    if (settings & 2) psk_.fill(0x33);
    require(bool(device_.set(text + peerLines() + otherPeerLines())), "the settings apply");
    peer_.setPsk(psk_);
    stray_.init(deviceIdentity().pub);
  }

  const Obfuscation& obf() const { return obf_; }
  TestPeer& peer() { return peer_; }
  SteadyTime now() const { return now_; }
  bool spent() const { return sent_ >= kBudget; }
  bool takeHandshake() { return ++handshakes_ <= kMaxHandshakes; }
  size_t delivered() const { return delivered_; }

  void advance(std::chrono::milliseconds d) { now_ += d; }
  void moveTo(const Endpoint& from) { from_ = from; }

  // A datagram from the peer's current address into the receive path.
  void deliver(std::vector<uint8_t> datagram) {
    ++sent_;
    device_.receiveDatagram(datagram.data(), datagram.size(), {from_, {}}, socket_, now_);
    settle();
  }
  void tick() {
    device_.tick(now_, socket_);
    settle();
  }

  // A handshake message whose mac1 is right for the device but whose body is anything.
  void addStrayMacs(std::span<uint8_t> message) {
    stray_.addMacs(message.data(), message.size(), now_);
  }

  void reconfigure(uint8_t which) {
    std::string peer = "public_key=" + hexKey(peerIdentity().pub) + "\n";
    std::string text;
    switch (which % 4) {
      case 0:
        text = peer + "remove=true\n" + peerLines();
        break;
      case 1:
        text = peer + "update_only=true\nendpoint=198.51.100.7:443\n";
        break;
      case 2:
        psk_[0] ^= 1;
        text = peer + "preshared_key=" + hexKey(psk_) + "\n";
        break;
      default:
        text = "replace_peers=true\n" + peerLines() + otherPeerLines();
        break;
    }
    require(bool(device_.set(text)), "the settings apply");
    peer_.setPsk(psk_);
  }

 private:
  std::string peerLines() const {
    return "public_key=" + hexKey(peerIdentity().pub) + "\npreshared_key=" + hexKey(psk_) +
           "\nendpoint=192.0.2.1:51820\n" +
           (keepalive_ ? "persistent_keepalive_interval=25\n" : "") +
           "allowed_ip=10.0.0.0/24\nallowed_ip=fd00::/64\n";
  }
  static std::string otherPeerLines() {
    return "public_key=" + std::string(64, 'c') + "\nallowed_ip=10.0.1.0/24\n";
  }

  // The peer takes in what the device sent; what the device wrote to its adapter is checked.
  void settle() {
    for (const auto& d : socket_.sent) peer_.hear(d, now_);
    socket_.sent.clear();
    std::lock_guard lock(queues_->mu);
    for (const auto& p : queues_->fromDevice) checkDelivered(p);
    delivered_ += queues_->fromDevice.size();
    queues_->fromDevice.clear();
  }

  static void checkDelivered(const std::vector<uint8_t>& p) {
    require(p.size() >= 20, "a delivered packet holds an IP header");
    bool v6 = p[0] >> 4 == 6;
    require(v6 || p[0] >> 4 == 4, "a delivered packet is IPv4 or IPv6");
    size_t declared = v6 ? 40 + (size_t(p[4]) << 8 | p[5]) : size_t(p[2]) << 8 | p[3];
    require(declared == p.size(), "a delivered packet is cut at its own length");
    bool allowed = v6 ? std::memcmp(p.data() + 8, kAllowedV6, sizeof kAllowedV6) == 0
                      : std::memcmp(p.data() + 12, kAllowedV4, sizeof kAllowedV4) == 0;
    require(allowed, "a delivered packet comes from the peer's allowed addresses");
  }

  const Obfuscation obf_;
  std::shared_ptr<platform::FakeTun::Queues> queues_;
  DeviceImpl device_;
  CaptureSocket socket_;
  const bool keepalive_;
  Key psk_{};
  TestPeer peer_;
  CookieGenerator stray_;
  SteadyTime now_ = SteadyTime{} + 1h;
  Endpoint from_{platform::Addr::v4(192, 0, 2, 1), 51820};
  size_t sent_ = 0, delivered_ = 0;
  int handshakes_ = 0;
};

// Flips one byte where the script says, before the MACs are added when it lies in the body and
// after when it lies on a MAC.
void bendAndMac(Script& s, Rig& rig, TestPeer::Handshake& h) {
  std::span<uint8_t> m = h.message();
  uint8_t flip = s.byte();
  size_t at = flip ? s.u16() % m.size() : 0;
  size_t macAt = m.size() - 2 * sizeof(Mac);
  if (flip && at < macAt) m[at] ^= flip;
  rig.peer().addMacs(m, rig.now());
  if (flip && at >= macAt) m[at] ^= flip;
}

void bend(Script& s, std::vector<uint8_t>& datagram) {
  uint8_t flip = s.byte();
  if (flip && !datagram.empty()) datagram[s.u16() % datagram.size()] ^= flip;
}

// An IP packet for a transport message: its version, source, declared length and size come from
// the script; the usual case is a whole packet from the peer's own addresses.
std::vector<uint8_t> innerPacket(Script& s) {
  uint8_t shape = s.byte();
  size_t payload = size_t(s.byte()) * 8;
  switch (shape % 4) {
    case 0:
      return {};  // a keep-alive
    case 1: {
      std::vector<uint8_t> p(20 + payload);
      p[0] = 0x45;
      size_t declared = shape & 0x10 ? s.u16() : p.size();
      p[2] = static_cast<uint8_t>(declared >> 8);
      p[3] = static_cast<uint8_t>(declared);
      std::memcpy(p.data() + 12, kAllowedV4, sizeof kAllowedV4);
      if (shape & 0x20) std::ranges::copy(s.bytes(4), p.begin() + 12);
      return p;
    }
    case 2: {
      std::vector<uint8_t> p(40 + payload);
      p[0] = 0x60;
      size_t declared = shape & 0x10 ? s.u16() : payload;
      p[4] = static_cast<uint8_t>(declared >> 8);
      p[5] = static_cast<uint8_t>(declared);
      std::memcpy(p.data() + 8, kAllowedV6, sizeof kAllowedV6);
      if (shape & 0x20) std::ranges::copy(s.bytes(16), p.begin() + 8);
      return p;
    }
    default: {
      auto raw = s.bytes(payload);
      return {raw.begin(), raw.end()};
    }
  }
}

void sendInitiation(Script& s, Rig& rig) {
  if (!rig.takeHandshake()) return;
  auto h = rig.peer().initiation(static_cast<Timestamp>(s.byte() % 3));
  bendAndMac(s, rig, h);
  rig.deliver(std::move(h.datagram));
}

void sendResponse(Script& s, Rig& rig) {
  if (!rig.takeHandshake()) return;
  auto h = rig.peer().response();
  if (!h) return;
  bendAndMac(s, rig, *h);
  rig.deliver(std::move(h->datagram));
}

void sendCookie(Script& s, Rig& rig) {
  std::array<uint8_t, 24> nonce{};
  std::ranges::copy(s.bytes(1), nonce.begin());
  auto reply = rig.peer().cookieReply(nonce);
  if (!reply) return;
  bend(s, *reply);
  rig.deliver(std::move(*reply));
}

void sendTransport(Script& s, Rig& rig) {
  uint8_t how = s.byte();
  std::optional<uint64_t> counter;
  switch (how >> 1 & 3) {
    case 1:
      counter = s.u16();  // near the start: replays and reordering
      break;
    case 2:
      counter = uint64_t(s.u16()) << (s.byte() % 48);  // far ahead: the window slides
      break;
    case 3:
      counter = s.u64();
      break;
  }
  auto inner = innerPacket(s);
  auto datagram = rig.peer().transport(how & 1, counter, inner);
  if (!datagram) return;
  bend(s, *datagram);
  auto again = *datagram;
  size_t before = rig.delivered();
  rig.deliver(std::move(*datagram));
  if (rig.delivered() == before) return;
  rig.deliver(std::move(again));
  require(rig.delivered() == before + 1, "a transport message is delivered once");
}

// Bytes from the script, as they are or shaped into a message of the kind the script picks.
void sendRaw(Script& s, Rig& rig) {
  const Obfuscation& obf = rig.obf();
  uint8_t kind = s.byte() % 5;
  auto body = s.bytes(s.u16() % 512);
  std::vector<uint8_t> d(body.begin(), body.end());
  if (kind == 0) return rig.deliver(std::move(d));
  auto k = static_cast<MessageKind>(kind);
  size_t prefix = k == MessageKind::initiation ? obf.s1 : k == MessageKind::response ? obf.s2 : 0;
  size_t size = k == MessageKind::initiation ? initiation::kSize
                : k == MessageKind::response ? response::kSize
                : k == MessageKind::cookie   ? cookie::kSize
                                             : std::max(d.size(), transport::kMinSize);
  d.resize(prefix + size);
  storeLe32(d.data() + prefix, obf.headerOf(k));
  if (k == MessageKind::initiation || k == MessageKind::response)
    rig.addStrayMacs(std::span(d).subspan(prefix));
  rig.deliver(std::move(d));
}

// Many handshake messages at one moment put the device under load: it answers with cookies.
// Responses to no handshake of the device's cost it no key exchange, so a flood stays quick.
void flood(Script& s, Rig& rig) {
  const Obfuscation& obf = rig.obf();
  size_t n = size_t(s.byte()) * 2 + 2;
  std::vector<uint8_t> d(obf.s2 + response::kSize);
  storeLe32(d.data() + obf.s2, obf.headerOf(MessageKind::response));
  rig.addStrayMacs(std::span(d).subspan(obf.s2));
  for (size_t i = 0; i < n && !rig.spent(); ++i) rig.deliver(d);
}

void moveSender(Script& s, Rig& rig) {
  static const platform::Addr kAddrs[] = {
      platform::Addr::v4(192, 0, 2, 1), platform::Addr::v4(192, 0, 2, 2),
      platform::Addr{true, {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}};
  uint8_t which = s.byte();
  rig.moveTo(Endpoint{kAddrs[which % 3], static_cast<uint16_t>(51820 + (which >> 2))});
}

void advance(Script& s, Rig& rig) {
  static constexpr int kScale[] = {1, 10, 100, 1000};
  uint16_t count = s.u16();
  rig.advance(std::chrono::milliseconds(count) * kScale[s.byte() % 4]);
}

void tick(Script&, Rig& rig) {
  rig.tick();
}

void reconfigure(Script& s, Rig& rig) {
  rig.reconfigure(s.byte());
}

using Step = void (*)(Script&, Rig&);
constexpr Step kSteps[] = {sendInitiation, sendResponse, sendCookie, sendTransport, tick,
                           advance,        moveSender,   sendRaw,    flood,         reconfigure};

}  // namespace
}  // namespace wg::testing

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace wg::testing;
  static bool ready = wg::cryptoInit();
  if (!ready) return 0;
  Script s(data, size);
  Rig rig(s.byte());
  for (int steps = 0; !s.done() && !rig.spent() && steps < 64; ++steps)
    kSteps[s.byte() % std::size(kSteps)](s, rig);
  return 0;
}
