/*
 * Carries UDP over one VLESS stream as datagrams, each behind a 2-byte big-endian length, to a
 * single destination. send frames and writes each datagram; receive cuts frames out of a
 * ReadBuffer and refills it from the stream until one is whole.
 */
#include "proxy/vless_udp.h"

namespace proxy {

Command2Session::Command2Session(std::unique_ptr<base::Stream> vless, Destination destination)
    : vless_(std::move(vless)), destination_(std::move(destination)) {}

base::Status Command2Session::send(const Destination& to, std::span<const uint8_t> payload) {
  // Empty or oversized datagrams are dropped with a success status, so callers see no error.
  if (payload.empty() || payload.size() > kCommand2MaxDatagram) return {};
  if (to.host != destination_.host || to.port != destination_.port) return {};
  // Big-endian length: 600 bytes become 02 58.
  std::vector<uint8_t> framed{static_cast<uint8_t>(payload.size() >> 8),
                              static_cast<uint8_t>(payload.size())};
  framed.insert(framed.end(), payload.begin(), payload.end());
  return vless_->write(framed);
}

base::Result<std::optional<Datagram>> Command2Session::receive() {
  while (true) {
    auto have = in_.data();
    if (have.size() >= 2) {
      size_t length = size_t{have[0]} << 8 | have[1];
      // Waits for the whole frame: after 02 58 with only 100 bytes buffered, 602 are needed, so it
      // reads more.
      if (have.size() >= 2 + length) {
        Datagram datagram{destination_, {have.begin() + 2, have.begin() + 2 + length}};
        in_.consume(2 + length);
        return datagram;
      }
    }
    auto more = in_.fill(*vless_, "датаграмма UDP оборвана");
    if (!more) return std::unexpected(more.error());
    // When fill reports that nothing more came, the session ends with nullopt.
    if (*more) continue;
    return std::nullopt;
  }
}

}  // namespace proxy
