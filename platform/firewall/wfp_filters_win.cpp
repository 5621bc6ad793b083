#include "platform/firewall/wfp_win.h"

namespace platform::wfp {
namespace {

constexpr uint16_t kDnsPort = 53;
constexpr uint8_t kUdp = 17;
constexpr uint8_t kIcmpV6 = 58;

bool isV6(Layer layer) {
  return layer == Layer::connectV6 || layer == Layer::acceptV6;
}

Condition equal(Field field, Value value) {
  return {field, Match::equal, value};
}

uint32_t hostOrder(const Addr& a) {
  return uint32_t(a.bytes[0]) << 24 | uint32_t(a.bytes[1]) << 16 | uint32_t(a.bytes[2]) << 8 |
         a.bytes[3];
}

void addLayer(std::vector<Filter>& out, Layer layer, Luid tunnel, const std::vector<Addr>& dns) {
  const bool v6 = isV6(layer);
  const Condition onTunnel = equal(Field::localInterface, uint64_t{tunnel});
  auto permit = [&](uint8_t weight, std::vector<Condition> conditions) {
    out.push_back({layer, weight, Action::permit, std::move(conditions)});
  };
  // 1: the service's own process and account (the device's UDP, the proxy core's connections)
  permit(15, {equal(Field::app, ServiceProgram{}), equal(Field::user, ServiceAccount{})});
  // 2: DNS only to the given servers, and only through the tunnel: a permit without the
  // interface would also carry queries in the clear where a route leads them past the tunnel
  if (!dns.empty()) {
    for (const Addr& a : dns) {
      if (v6 || !a.isV4()) continue;
      permit(14, {equal(Field::remoteAddress, hostOrder(a)), equal(Field::remotePort, kDnsPort),
                  onTunnel});
    }
    out.push_back({layer, 13, Action::block, {equal(Field::remotePort, kDnsPort)}});
  }
  // 3: loopback
  permit(12, {{Field::flags, Match::flagsAllSet, kFlagIsLoopback}});
  // 4: the tunnel adapter, DHCP, and IPv6 neighbour discovery (the ICMP type travels in the
  // local port field)
  permit(11, {onTunnel});
  permit(11, {equal(Field::protocol, kUdp), equal(Field::localPort, uint16_t(v6 ? 546 : 68)),
              equal(Field::remotePort, uint16_t(v6 ? 547 : 67))});
  if (v6) {
    for (uint16_t type = 133; type <= 137; ++type)
      permit(11, {equal(Field::protocol, kIcmpV6), equal(Field::localPort, type)});
  }
  // 5: everything else
  out.push_back({layer, 0, Action::block, {}});
}

}  // namespace

std::vector<Filter> killSwitchFilters(Luid tunnel, const std::vector<Addr>& dns) {
  std::vector<Filter> out;
  for (Layer layer : {Layer::connectV4, Layer::acceptV4, Layer::connectV6, Layer::acceptV6})
    addLayer(out, layer, tunnel, dns);
  return out;
}

}  // namespace platform::wfp
