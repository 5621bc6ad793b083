/*
 * Builds the VLESS outbound and hands each flow its own stream. create checks the configuration
 * and fixes the server endpoint. The constructor makes an XHTTP client only for the xhttp
 * transport, and that client's dialer runs the same TCP-plus-REALITY path as connect. carrier
 * picks between a fresh REALITY session and an XHTTP request. openTcp and openUdp pass the chosen
 * stream, with the user id and flow, to the VLESS code.
 */
#include "proxy/outbound.h"

#include "proxy/vless.h"

namespace proxy {
namespace {

// The TCP stream moves into the handshake. Both failures carry the same context, so the caller can
// tell this connection from others.
base::Result<std::unique_ptr<base::Stream>> connectReality(const OutboundDeps& deps,
                                                           const platform::Endpoint& server,
                                                           const Reality& reality) {
  auto tcp = deps.connect(server, kConnectTimeout);
  if (!tcp) return base::fail(base::wrap("запасной вход", tcp.error()));
  auto session = realityHandshake(std::move(*tcp), reality, deps.reality);
  if (!session) return base::fail(base::wrap("запасной вход", session.error()));
  return std::unique_ptr<base::Stream>(std::move(*session));
}

}  // namespace

// The address must already be an IP literal; nothing here resolves names. The XHTTP transport
// combined with the vision flow is refused before any connection is tried.
base::Result<Outbound> Outbound::create(const VlessOutbound& config, OutboundDeps deps) {
  auto addr = platform::parseAddr(config.address);
  if (!addr) return base::fail("адрес запасного входа не IP-адрес: " + config.address);
  if (config.port == 0) return base::fail("нет порта запасного входа");
  if (config.transport.kind == TransportKind::xhttp && config.user.flow == Flow::vision)
    return base::fail(kVisionNeedsTls);
  auto user = parseUserId(config.user.id);
  if (!user) return base::fail(base::wrap("пользователь запасного входа", user.error()));
  return Outbound(config, std::move(deps), platform::Endpoint{addr->unmapped(), config.port},
                  *user);
}

Outbound::Outbound(VlessOutbound config, OutboundDeps deps, platform::Endpoint server, UserId user)
    : config_(std::move(config)), deps_(std::move(deps)), server_(server), user_(user) {
  // On the plain path xhttp_ stays null, and carrier then falls back to connect.
  if (config_.transport.kind != TransportKind::xhttp) return;
  // The requests name the server as the camouflage does, or by its address without a name.
  std::string host = config_.reality.serverName;
  // Host choice: the REALITY server name if set, else the IPv4 text, else the IPv6 text in
  // brackets, as a host field needs.
  if (host.empty() && server_.addr.isV4()) host = server_.addr.text();
  if (host.empty()) host.append("[").append(server_.addr.text()).append("]");
  // The dialer owns copies: the outbound itself may move.
  xhttp_ = std::make_shared<XhttpClient>(
      [deps = deps_, server = server_, reality = config_.reality] {
        return connectReality(deps, server, reality);
      },
      std::move(host), config_.transport.path);
}

base::Result<std::unique_ptr<base::Stream>> Outbound::connect() const {
  return connectReality(deps_, server_, config_.reality);
}

base::Result<std::unique_ptr<base::Stream>> Outbound::carrier() const {
  // A null xhttp_ means a new TCP connection and REALITY handshake for every call.
  return xhttp_ ? xhttp_->open() : connect();
}

base::Status Outbound::check() const {
  // With XHTTP the client's own check runs, and its HTTP/2 connection is kept.
  if (xhttp_) return xhttp_->check();
  auto session = connect();
  if (!session) return std::unexpected(session.error());
  (*session)->close();
  return {};
}

void Outbound::close() const {
  // Plain-path sessions belong to their flows, so there is nothing kept here to close.
  if (xhttp_) xhttp_->close();
}

base::Result<std::unique_ptr<base::Stream>> Outbound::openTcp(
    const Destination& destination) const {
  auto conn = carrier();
  // A carrier error passes up unchanged, and openUdp below does the same.
  if (!conn) return std::unexpected(conn.error());
  return proxy::openTcp(std::move(*conn), user_, config_.user.flow, destination);
}

base::Result<std::unique_ptr<UdpSession>> Outbound::openUdp(const Destination& first,
                                                            const GlobalId& id) const {
  auto conn = carrier();
  if (!conn) return std::unexpected(conn.error());
  return proxy::openUdp(std::move(*conn), user_, config_.user.flow, first, id);
}

}  // namespace proxy
