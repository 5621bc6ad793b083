// UDP as XUDP over one VLESS connection: one connection per local source, each datagram with its
// own destination, each reply with its source.
#pragma once

#include <memory>

#include "base/stream.h"
#include "proxy/read_buffer.h"
#include "proxy/udp_session.h"
#include "proxy/xudp.h"

namespace proxy {

class XudpSession : public UdpSession {
 public:
  // `first` is the first datagram's destination, which replies without a source come from. With
  // `refuse443` datagrams to port 443 are dropped: QUIC then falls back to TCP, which Vision can
  // carry raw.
  XudpSession(std::unique_ptr<base::Stream> vless, const GlobalId& id, Destination first,
              bool refuse443);

  // Datagrams over kXudpMaxDatagram are dropped.
  base::Status send(const Destination& to, std::span<const uint8_t> payload) override;
  // Nothing once the server ended the session; an error if it ended it for one.
  base::Result<std::optional<Datagram>> receive() override;
  void close() override { vless_->close(); }

 private:
  std::unique_ptr<base::Stream> vless_;
  GlobalId id_;
  bool refuse443_;
  Destination first_;
  bool opened_ = false;  // the sender's
  ReadBuffer in_;        // the receiver's
};

}  // namespace proxy
