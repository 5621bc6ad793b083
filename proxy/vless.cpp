/*
 * Builds the client side of VLESS connections. openTcp and openUdp both go through connection,
 * which makes the request header, wraps the connection in a VlessStream carrying that header, and
 * for the Vision flow adds a VisionStream on top. TCP flows are then wrapped in a HeaderDeadline,
 * so the request goes out even when no data comes. For UDP, udpCarriage picks command 2 or an XUDP
 * session, or refuses the flow.
 */
#include "proxy/vless.h"

#include "proxy/secure_stream.h"
#include "proxy/vision_stream.h"
#include "proxy/vless_deadline.h"
#include "proxy/vless_stream.h"
#include "proxy/vless_udp.h"
#include "proxy/xudp_session.h"

namespace proxy {

namespace {

// The VLESS connection, and Vision over it for that flow.
base::Result<std::unique_ptr<base::Stream>> connection(std::unique_ptr<base::Stream> conn,
                                                       const UserId& user, Flow flow,
                                                       Command command,
                                                       const Destination& destination,
                                                       Random random) {
  auto header = requestHeader(user, flow, command, destination);
  if (!header) return std::unexpected(header.error());
  // The cast is taken before conn is moved into the VlessStream. The reference later handed to
  // VisionStream points into the object that this stream chain then owns.
  auto* secure = dynamic_cast<SecureStream*>(conn.get());
  // Checked before any wrapping, so a non-TLS connection fails here and is dropped with the
  // returned error.
  if (flow == Flow::vision && !secure) return base::fail(kVisionNeedsTls);
  std::unique_ptr<base::Stream> stream =
      std::make_unique<VlessStream>(std::move(conn), std::move(*header));
  if (flow == Flow::vision)
    stream = std::make_unique<VisionStream>(std::move(stream), *secure, user, std::move(random));
  return stream;
}

}  // namespace

base::Result<std::unique_ptr<base::Stream>> openTcp(std::unique_ptr<base::Stream> conn,
                                                    const UserId& user, Flow flow,
                                                    const Destination& destination, Random random) {
  auto stream = connection(std::move(conn), user, flow, Command::tcp, destination, random);
  if (!stream) return std::unexpected(stream.error());
  // Only TCP gets the deadline, because a UDP request always travels with its first datagram.
  return std::make_unique<HeaderDeadline>(std::move(*stream));
}

UdpCarriage udpCarriage(Flow flow, uint16_t port) {
  // For example, Vision to port 443 is refused and Vision to port 53 goes as XUDP. Without a flow,
  // ports 53 and 443 use command 2 and port 8080 goes as XUDP.
  if (flow == Flow::vision) return port == 443 ? UdpCarriage::refused : UdpCarriage::xudp;
  return port == 53 || port == 443 ? UdpCarriage::command2 : UdpCarriage::xudp;
}

base::Result<std::unique_ptr<UdpSession>> openUdp(std::unique_ptr<base::Stream> conn,
                                                  const UserId& user, Flow flow,
                                                  const Destination& first, const GlobalId& id,
                                                  Random random) {
  auto carriage = udpCarriage(flow, first.port);
  if (carriage == UdpCarriage::refused) return base::fail(kUdp443Refused);
  // Command 2 maps to Command::udp, while XUDP rides on a Command::mux connection.
  auto command = carriage == UdpCarriage::command2 ? Command::udp : Command::mux;
  auto stream = connection(std::move(conn), user, flow, command, first, std::move(random));
  if (!stream) return std::unexpected(stream.error());
  if (carriage == UdpCarriage::command2)
    return std::make_unique<Command2Session>(std::move(*stream), first);
  // The last argument tells the XUDP session whether Vision sits under it.
  return std::make_unique<XudpSession>(std::move(*stream), id, first, flow == Flow::vision);
}

}  // namespace proxy
