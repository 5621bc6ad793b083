/*
 * Serves every UDP datagram that reaches the TUN stack, on any address and port, through one lwIP
 * pcb whose local port is rewritten per datagram. onRecv turns each datagram into a source and
 * destination and routes it by source to an InboundUdpSession. It creates a new session, and hands
 * it to the handler, on a source's first datagram or once its earlier session ended. Handler
 * threads block in receive() and reply through send(), which posts the reply onto the stack loop,
 * where sendOut() writes it with the reply's source address and port. A self-rearming timer closes
 * ended or idle sessions, and close() cancels it, ends every session and removes the pcb.
 */
#include "proxy/tun_inbound_udp.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <tuple>

#include "base/log.h"
#include "lwip/ip.h"
#include "lwip/timeouts.h"
#include "proxy/tun_inbound.h"
#include "proxy/tun_inbound_addr.h"
#include "proxy/tun_inbound_loop.h"

namespace proxy {
namespace {

using Clock = std::chrono::steady_clock;

// Bounds on what waits for a slow side: datagrams from the system not yet received by the
// handler, and replies not yet written to the adapter. Beyond them datagrams are dropped.
constexpr size_t kInboxDatagrams = 512;
// Counted per session: replies posted to the loop but not yet run.
constexpr int kPendingReplies = 512;
// How often idle sessions are looked for.
constexpr u32_t kSweepMs = 1000;
// The largest payload one UDP datagram over IPv6 carries.
constexpr size_t kMaxPayload = 0xFFFF - 8 - 40;

// Steady-clock milliseconds, used only in differences, for idle tracking.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

}  // namespace

// One source's session. The stack thread delivers into the inbox; the handler's threads take
// from it and post replies back.
class InboundUdpSession final : public TunUdpSession,
                                public std::enable_shared_from_this<InboundUdpSession> {
 public:
  InboundUdpSession(platform::Endpoint source, std::shared_ptr<StackLoop> loop, UdpPort& port)
      : source_(source), loop_(std::move(loop)), port_(port) {}

  platform::Endpoint source() const override { return source_; }

  std::optional<TunDatagram> receive() override {
    std::unique_lock lock(mu_);
    // Once ended, queued datagrams are no longer returned: close() clears them, and this returns
    // nullopt.
    cv_.wait(lock, [&] { return ended_ || !inbox_.empty(); });
    if (ended_) return std::nullopt;
    TunDatagram d = std::move(inbox_.front());
    inbox_.pop_front();
    return d;
  }

  void send(std::span<const uint8_t> payload, const platform::Endpoint& from) override {
    // Replies are dropped silently when the session ended, when they are too large, or when 512
    // are already waiting on the loop.
    if (ended() || payload.size() > kMaxPayload || pending_ >= kPendingReplies) return;
    touch();
    ++pending_;
    // The port outlives every task of the loop, which runs none once stopped.
    bool posted = loop_->post(
        [self = shared_from_this(), data = std::vector(payload.begin(), payload.end()), from] {
          --self->pending_;
          self->port_.sendOut(data, from, self->source_);
        });
    // A post that failed never runs its task, so the count is taken back here.
    if (!posted) --pending_;
  }

  void close() override {
    std::lock_guard lock(mu_);
    ended_ = true;
    inbox_.clear();
    cv_.notify_all();
  }

  bool ended() const {
    std::lock_guard lock(mu_);
    return ended_;
  }

  // Stack thread.
  void deliver(TunDatagram d) {
    touch();
    std::lock_guard lock(mu_);
    // touch() comes before this check, so even a dropped datagram keeps the session from going
    // idle. When the inbox is full, the newest datagram is the one lost.
    if (ended_ || inbox_.size() >= kInboxDatagrams) return;
    inbox_.push_back(std::move(d));
    cv_.notify_one();
  }

  bool idleFor(std::chrono::milliseconds idle) const {
    // For example, with a 300 ms idle, last activity at 1000 and now at 1301, 301 > 300 makes the
    // session idle.
    return nowMs() - lastActive_ > idle.count();
  }

 private:
  void touch() { lastActive_ = nowMs(); }

  const platform::Endpoint source_;
  const std::shared_ptr<StackLoop> loop_;
  UdpPort& port_;
  std::atomic<int64_t> lastActive_{nowMs()};
  std::atomic<int> pending_{0};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool ended_ = false;
  std::deque<TunDatagram> inbox_;
};

bool UdpPort::Less::operator()(const platform::Endpoint& a, const platform::Endpoint& b) const {
  // Lexicographic over family, address bytes and port, so IPv4 and IPv6 sources never compare
  // equal.
  return std::tie(a.addr.v6, a.addr.bytes, a.port) < std::tie(b.addr.v6, b.addr.bytes, b.port);
}

UdpPort::UdpPort(std::shared_ptr<StackLoop> loop, TunHandler& handler, netif& nif,
                 std::chrono::milliseconds idle)
    : loop_(std::move(loop)), handler_(handler), netif_(nif), idle_(idle) {}

UdpPort::~UdpPort() = default;

bool UdpPort::open() {
  // IPADDR_TYPE_ANY makes one pcb take both IPv4 and IPv6.
  pcb_ = udp_new_ip_type(IPADDR_TYPE_ANY);
  if (!pcb_) return false;
  // Bound to a fixed port here; steer() later overwrites local_port with each datagram's
  // destination port.
  if (udp_bind(pcb_, IP_ANY_TYPE, 1) != ERR_OK) {
    udp_remove(pcb_);
    pcb_ = nullptr;
    return false;
  }
  udp_recv(pcb_, onRecv, this);
  // Armed once here and rearmed by onSweep() after each pass, until close() cancels it.
  sys_timeout(kSweepMs, onSweep, this);
  return true;
}

void UdpPort::steer(uint16_t port) {
  if (pcb_) pcb_->local_port = port;
}

void UdpPort::close() {
  sys_untimeout(onSweep, this);
  // Closing wakes every handler thread blocked in receive() with nullopt.
  for (auto& [source, session] : sessions_) session->close();
  sessions_.clear();
  if (pcb_) udp_remove(pcb_);
  pcb_ = nullptr;
}

void UdpPort::onRecv(void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port) {
  platform::Endpoint source{fromLwip(*addr), port};
  // The destination port is taken from local_port, which steer() set for this datagram.
  platform::Endpoint destination{fromLwip(*ip_current_dest_addr()), pcb->local_port};
  try {
    static_cast<UdpPort*>(arg)->receive(p, source, destination);
  } catch (...) {
    // Exceptions are kept from crossing into lwIP's callback, and the pbuf is freed on both paths.
    base::logException("входящий TUN: UDP");
  }
  pbuf_free(p);
}

void UdpPort::receive(pbuf* p, const platform::Endpoint& source,
                      const platform::Endpoint& destination) {
  // Copied out of the pbuf chain, because the pbuf is freed when the callback returns.
  TunDatagram d{destination, std::vector<uint8_t>(p->tot_len)};
  pbuf_copy_partial(p, d.payload.data(), p->tot_len, 0);
  // operator[] inserts a null entry for a new source, and an ended session's entry is replaced.
  // The first datagram is queued before onUdp(), so the handler's first receive() returns at once.
  auto& session = sessions_[source];
  if (session && !session->ended()) return session->deliver(std::move(d));
  session = std::make_shared<InboundUdpSession>(source, loop_, *this);
  session->deliver(std::move(d));
  handler_.onUdp(session);
}

void UdpPort::sendOut(const std::vector<uint8_t>& payload, const platform::Endpoint& from,
                      const platform::Endpoint& to) {
  platform::Addr fromAddr = from.addr.unmapped();
  // A reply whose source family differs from the client's address is dropped.
  if (!pcb_ || fromAddr.v6 != to.addr.v6) return;
  // The cast keeps the size, since send() refuses payloads over kMaxPayload.
  pbuf* p = pbuf_alloc(PBUF_TRANSPORT, static_cast<u16_t>(payload.size()), PBUF_RAM);
  if (!p) return;
  pbuf_take(p, payload.data(), static_cast<u16_t>(payload.size()));
  ip_addr_t src = toLwip(fromAddr), dst = toLwip(to.addr);
  // The catch-all pcb sends from any port: it is aimed at the reply's source for this one call.
  pcb_->local_port = from.port;
  udp_sendto_if_src(pcb_, p, &dst, to.port, &netif_, &src);
  pbuf_free(p);
}

void UdpPort::onSweep(void* arg) {
  auto* self = static_cast<UdpPort*>(arg);
  self->sweep();
  sys_timeout(kSweepMs, onSweep, self);
}

void UdpPort::sweep() {
  // erase() returns the next iterator, which lets entries be removed during the walk.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    if (it->second->ended() || it->second->idleFor(idle_)) {
      it->second->close();
      it = sessions_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace proxy
