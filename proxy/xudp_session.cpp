/*
 * Carries one local source's UDP as XUDP frames over a single VLESS stream. send frames each
 * datagram, the first as the opening frame that carries the global id. receive parses frames out
 * of a buffer it refills from the same stream. It skips frames it does not deliver and turns
 * session 0's Keep frames with data into datagrams.
 */
#include "proxy/xudp_session.h"

namespace proxy {

XudpSession::XudpSession(std::unique_ptr<base::Stream> vless, const GlobalId& id, Destination first,
                         bool refuse443)
    : vless_(std::move(vless)), id_(id), refuse443_(refuse443), first_(std::move(first)) {}

base::Status XudpSession::send(const Destination& to, std::span<const uint8_t> payload) {
  // Dropped datagrams report success, so the sender goes on.
  if (payload.size() > kXudpMaxDatagram || (refuse443_ && to.port == 443)) return {};
  auto frame = xudpFrame(!opened_, to, id_, payload);
  if (!frame) return {};  // a name too long for the address: nowhere to send it
  // Set only once a frame was built, so a dropped datagram does not use up the opening frame.
  opened_ = true;
  return vless_->write(*frame);
}

base::Result<std::optional<Datagram>> XudpSession::receive() {
  while (true) {
    auto frame = readMuxFrame(in_.data());
    if (!frame) return std::unexpected(frame.error());
    if (!*frame) {
      auto more = in_.fill(*vless_, "кадр Mux оборван");
      if (!more) return std::unexpected(more.error());
      // More bytes arrived: parse again; no more means the stream ended between frames, which ends
      // the session with nothing.
      if (*more) continue;
      return std::nullopt;
    }
    MuxFrame f = std::move(**frame);
    // Copied before consume, because f.data points into the buffer that consume gives up.
    std::vector<uint8_t> data(f.data.begin(), f.data.end());
    in_.consume(f.size);
    if (f.session != 0) continue;  // not ours: XUDP lives in session 0 alone
    switch (f.status) {
      case MuxStatus::keep:
        if (!(f.option & kMuxData)) continue;
        return Datagram{
            f.address ? Destination{Network::udp, f.address->host, f.address->port} : first_,
            std::move(data)};
      case MuxStatus::keepAlive:
        continue;
      case MuxStatus::end:
        if (f.option & kMuxError) return base::fail("сервер закрыл сессию UDP из-за ошибки");
        return std::nullopt;
      case MuxStatus::opened:
        return base::fail("неверный кадр Mux: сервер открыл сессию");
    }
  }
}

}  // namespace proxy
