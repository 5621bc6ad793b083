#include "proxy/outbound.h"

#include "proxy/vless.h"

namespace proxy {

base::Result<Outbound> Outbound::create(const VlessOutbound& config, OutboundDeps deps) {
  auto addr = platform::parseAddr(config.address);
  if (!addr) return base::fail("адрес запасного входа не IP-адрес: " + config.address);
  if (config.port == 0) return base::fail("нет порта запасного входа");
  if (config.transport.kind != TransportKind::tcp)
    return base::fail("путь XHTTP запасного входа пока не поддерживается");
  auto user = parseUserId(config.user.id);
  if (!user) return base::fail(base::wrap("пользователь запасного входа", user.error()));
  return Outbound(config, std::move(deps), platform::Endpoint{addr->unmapped(), config.port},
                  *user);
}

base::Result<std::unique_ptr<base::Stream>> Outbound::connect() const {
  auto tcp = deps_.connect(server_, kConnectTimeout);
  if (!tcp) return base::fail(base::wrap("запасной вход", tcp.error()));
  auto session = realityHandshake(std::move(*tcp), config_.reality, deps_.reality);
  if (!session) return base::fail(base::wrap("запасной вход", session.error()));
  return std::unique_ptr<base::Stream>(std::move(*session));
}

base::Status Outbound::check() const {
  auto session = connect();
  if (!session) return std::unexpected(session.error());
  (*session)->close();
  return {};
}

base::Result<std::unique_ptr<base::Stream>> Outbound::openTcp(
    const Destination& destination) const {
  auto conn = connect();
  if (!conn) return std::unexpected(conn.error());
  return proxy::openTcp(std::move(*conn), user_, config_.user.flow, destination);
}

base::Result<std::unique_ptr<UdpSession>> Outbound::openUdp(const Destination& first,
                                                            const GlobalId& id) const {
  auto conn = connect();
  if (!conn) return std::unexpected(conn.error());
  return proxy::openUdp(std::move(*conn), user_, config_.user.flow, first, id);
}

}  // namespace proxy
