#include "proxy/tun_inbound.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/netif.h"
#include "lwip/raw.h"
#include "proxy/tun_inbound_loop.h"
#include "proxy/tun_inbound_tcp.h"
#include "proxy/tun_inbound_udp.h"

namespace proxy {
namespace {

constexpr uint8_t kTcp = 6, kUdp = 17, kIpv6Fragment = 44;

// lwIP keeps its state in globals: one inbound at a time may own it.
std::atomic<bool> stackTaken{false};

class Inbound final : public TunStack {
 public:
  Inbound(platform::TunAdapter& tun, TunHandler& handler, TunInboundOptions options)
      : tun_(tun),
        loop_(std::make_shared<StackLoop>(
            tun, [this](std::span<uint8_t> packet) { input(packet); }, [this] { teardown(); })),
        tcp_(loop_, handler),
        udp_(loop_, handler, netif_, options.udpIdle) {}

  ~Inbound() override { stop(); }

  // On the caller's thread, before the stack thread exists.
  base::Status start() {
    static std::once_flag initialized;
    std::call_once(initialized, [] { lwip_init(); });
    addNetif();
    bool ok =
        tcp_.listen() && udp_.open() && (tcpSteer_ = steerer(kTcp)) && (udpSteer_ = steerer(kUdp));
    if (!ok) {
      teardown();
      return base::fail("входящий TUN: нет памяти для стека");
    }
    loop_->start();
    running_ = true;
    return {};
  }

  void stop() override {
    if (!running_) return;
    running_ = false;
    loop_->stop();
    stackTaken = false;
  }

 private:
  void addNetif() {
    netif_add_noaddr(&netif_, this, initNetif, ip_input);
    // Placeholders until the first packet aims the addresses (see input).
    ip4_addr_t v4;
    IP4_ADDR(&v4, 192, 0, 0, 8);
    netif_set_ipaddr(&netif_, &v4);
    ip6_addr_t v6;
    IP6_ADDR(&v6, PP_HTONL(0x01000000), 0, 0, PP_HTONL(1));
    netif_ip6_addr_set(&netif_, 0, &v6);
    netif_ip6_addr_set_state(&netif_, 0, IP6_ADDR_PREFERRED);
    netif_set_default(&netif_);
    netif_set_link_up(&netif_);
    netif_set_up(&netif_);
  }

  static err_t initNetif(netif* nif) {
    auto* self = static_cast<Inbound*>(nif->state);
    nif->name[0] = 'v';
    nif->name[1] = 't';
    nif->mtu = static_cast<u16_t>(self->tun_.mtu() > 0 ? self->tun_.mtu() : platform::kDefaultMtu);
    nif->output = [](netif* n, pbuf* p, const ip4_addr_t*) { return owner(n)->write(p); };
    nif->output_ip6 = [](netif* n, pbuf* p, const ip6_addr_t*) { return owner(n)->write(p); };
    return ERR_OK;
  }
  static Inbound* owner(netif* n) { return static_cast<Inbound*>(n->state); }

  // A raw pcb sees each TCP or UDP packet after reassembly, just before lwIP looks up the pcb
  // for it, and aims the catch-all pcb at its destination port.
  raw_pcb* steerer(uint8_t protocol) {
    raw_pcb* pcb = raw_new_ip_type(IPADDR_TYPE_ANY, protocol);
    if (pcb) raw_recv(pcb, onSteer, this);
    return pcb;
  }

  static u8_t onSteer(void* arg, raw_pcb* pcb, pbuf* p, const ip_addr_t*) {
    uint8_t port[2];
    if (pbuf_copy_partial(p, port, 2, ip_current_header_tot_len() + 2) != 2) return 0;
    auto* inbound = static_cast<Inbound*>(arg);
    uint16_t value = static_cast<uint16_t>(port[0] << 8 | port[1]);
    if (pcb == inbound->tcpSteer_) inbound->tcp_.steer(value);
    if (pcb == inbound->udpSteer_) inbound->udp_.steer(value);
    return 0;  // lwIP goes on to take the packet in
  }

  // Stack thread. Only TCP and UDP to unicast addresses go in: the system's multicast chatter
  // and ICMP are not flows to carry. The interface's address is set to the packet's destination
  // for this packet, so lwIP takes in traffic for any address. The fields are written directly:
  // lwIP's setters would move the connections already bound to the previous address.
  void input(std::span<uint8_t> packet) {
    if (packet.empty()) return;
    int version = packet[0] >> 4;
    if (version == 4 && packet.size() >= 20) {
      if ((packet[9] != kTcp && packet[9] != kUdp) || packet[16] >= 224) return;
      std::memcpy(&ip_2_ip4(&netif_.ip_addr)->addr, &packet[16], 4);
    } else if (version == 6 && packet.size() >= 40) {
      uint8_t next = packet[6];
      if ((next != kTcp && next != kUdp && next != kIpv6Fragment) || packet[24] == 0xFF) return;
      std::memcpy(ip_2_ip6(&netif_.ip6_addr[0])->addr, &packet[24], 16);
    } else {
      return;
    }
    pbuf* p = pbuf_alloc(PBUF_RAW, static_cast<u16_t>(packet.size()), PBUF_RAM);
    if (!p) return;
    std::memcpy(p->payload, packet.data(), packet.size());
    if (netif_.input(p, &netif_) != ERR_OK) pbuf_free(p);
  }

  err_t write(pbuf* p) {
    std::span<const uint8_t> packet(static_cast<const uint8_t*>(p->payload), p->len);
    if (p->next) {
      flat_.resize(p->tot_len);
      pbuf_copy_partial(p, flat_.data(), p->tot_len, 0);
      packet = flat_;
    }
    return tun_.write(packet) ? ERR_OK : ERR_IF;
  }

  // Stack thread, or the caller's when start failed: leaves lwIP as lwip_init left it.
  void teardown() {
    tcp_.close();
    udp_.close();
    for (raw_pcb** pcb : {&tcpSteer_, &udpSteer_}) {
      if (*pcb) raw_remove(*pcb);
      *pcb = nullptr;
    }
    netif_remove(&netif_);
  }

  platform::TunAdapter& tun_;
  netif netif_{};
  std::shared_ptr<StackLoop> loop_;
  TcpAcceptor tcp_;
  UdpPort udp_;
  raw_pcb* tcpSteer_ = nullptr;
  raw_pcb* udpSteer_ = nullptr;
  std::vector<uint8_t> flat_;
  bool running_ = false;
};

}  // namespace

base::Result<std::unique_ptr<TunStack>> startTunInbound(platform::TunAdapter& tun,
                                                        TunHandler& handler,
                                                        TunInboundOptions options) {
  if (stackTaken.exchange(true)) return base::fail("входящий TUN уже работает");
  auto inbound = std::make_unique<Inbound>(tun, handler, options);
  if (auto started = inbound->start(); !started) {
    stackTaken = false;
    return base::fail(started.error());
  }
  return inbound;
}

}  // namespace proxy
