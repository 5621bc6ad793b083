// The TCP side of the TUN inbound: lwIP accepts every connection, and each becomes a blocking
// base::Stream whose calls are carried out on the stack thread.
#pragma once

#include <cstdint>
#include <memory>

#include "lwip/err.h"

struct tcp_pcb;

namespace proxy {

class StackLoop;
class TunHandler;

// Lives on the stack thread.
class TcpAcceptor {
 public:
  TcpAcceptor(std::shared_ptr<StackLoop> loop, TunHandler& handler);
  // Listens on every address; false when lwIP has no memory for it.
  bool listen();
  // Aims the listener at the destination port of the segment lwIP is about to take in, so a
  // connection to any port finds it.
  void steer(uint16_t port);
  // Closes the listener and resets every connection lwIP holds.
  void close();

 private:
  static err_t onAccept(void* arg, tcp_pcb* pcb, err_t err);

  std::shared_ptr<StackLoop> loop_;
  TunHandler& handler_;
  tcp_pcb* listener_ = nullptr;
};

}  // namespace proxy
