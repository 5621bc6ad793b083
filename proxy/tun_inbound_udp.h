// The UDP side of the TUN inbound: the datagrams of each source address:port of the system form
// one session; replies go back from whatever address the handler names.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "lwip/udp.h"
#include "platform/net/ip.h"

namespace proxy {

class StackLoop;
class TunHandler;
class InboundUdpSession;

// Lives on the stack thread.
class UdpPort {
 public:
  UdpPort(std::shared_ptr<StackLoop> loop, TunHandler& handler, netif& nif,
          std::chrono::milliseconds idle);
  ~UdpPort();
  // Takes every datagram lwIP receives; false when lwIP has no memory for it.
  bool open();
  // Aims the catch-all pcb at the destination port of the datagram lwIP is about to take in.
  void steer(uint16_t port);
  // Ends every session.
  void close();
  // Sends a reply to `to` from `from` (stack thread).
  void sendOut(const std::vector<uint8_t>& payload, const platform::Endpoint& from,
               const platform::Endpoint& to);

 private:
  struct Less {
    bool operator()(const platform::Endpoint& a, const platform::Endpoint& b) const;
  };

  static void onRecv(void* arg, udp_pcb* pcb, pbuf* p, const ip_addr_t* addr, u16_t port);
  void receive(pbuf* p, const platform::Endpoint& source, const platform::Endpoint& destination);
  static void onSweep(void* arg);
  void sweep();

  std::shared_ptr<StackLoop> loop_;
  TunHandler& handler_;
  netif& netif_;
  std::chrono::milliseconds idle_;
  udp_pcb* pcb_ = nullptr;
  std::map<platform::Endpoint, std::shared_ptr<InboundUdpSession>, Less> sessions_;
};

}  // namespace proxy
