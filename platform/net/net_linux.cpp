/*
 * Implements Net on Linux over rtnetlink. Each operation builds one request with a Netlink object,
 * fills its fixed header and attributes, and runs it; dumps hand each reply message to a callback.
 * Luid values are used directly as interface indexes. attrs indexes a message's attributes by
 * type, readAddr and putAddr convert between attributes and Addr, and dumpRoutes and changeRoute
 * serve the route methods. DNS is handed to a Dns member, and interface metrics and GUIDs have no
 * Linux form here.
 */
#include <arpa/inet.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <cstring>

#include "platform/net/dns_linux.h"
#include "platform/net/net.h"
#include "platform/net/netlink_linux.h"

namespace platform {
namespace {

int family(const Addr& a) {
  return a.v6 ? AF_INET6 : AF_INET;
}

void putAddr(nlmsghdr* m, uint16_t type, const Addr& a) {
  // Writes 4 bytes for IPv4 and 16 for IPv6, from the start of bytes.
  mnl_attr_put(m, type, a.v6 ? 16 : 4, a.bytes.data());
}

Addr readAddr(const nlattr* attr, bool v6) {
  Addr a{v6, {}};
  // Copies at most the family's size; a shorter payload leaves the remaining bytes zero.
  size_t n = std::min<size_t>(mnl_attr_get_payload_len(attr), v6 ? 16 : 4);
  std::memcpy(a.bytes.data(), mnl_attr_get_payload(attr), n);
  return a;
}

// The attributes of a message after its fixed header, by type.
std::vector<const nlattr*> attrs(const nlmsghdr* m, size_t header, int max) {
  // There is one slot per type from 0 to max. Types beyond max are dropped, and a repeated type
  // keeps the last one seen.
  std::vector<const nlattr*> out(static_cast<size_t>(max) + 1, nullptr);
  mnl_attr_parse(
      m, static_cast<unsigned>(header),
      [](const nlattr* a, void* data) -> int {
        auto& v = *static_cast<std::vector<const nlattr*>*>(data);
        uint16_t t = mnl_attr_get_type(a);
        if (t < v.size()) v[t] = a;
        return MNL_CB_OK;
      },
      &out);
  return out;
}

// The main table's unicast routes of a family.
base::Result<std::vector<Route>> dumpRoutes(int fam) {
  Netlink nl;
  auto* rtm = nl.start<rtmsg>(RTM_GETROUTE, NLM_F_DUMP);
  rtm->rtm_family = static_cast<uint8_t>(fam);
  std::vector<Route> out;
  auto st = nl.run([&](const nlmsghdr* m) {
    auto* r = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(m));
    auto a = attrs(m, sizeof(rtmsg), RTA_MAX);
    // RTA_TABLE gives the table when present; otherwise the 8-bit rtm_table field does.
    uint32_t table = a[RTA_TABLE] ? mnl_attr_get_u32(a[RTA_TABLE]) : r->rtm_table;
    // Keeps only main-table unicast routes that name an output interface.
    if (table != RT_TABLE_MAIN || r->rtm_type != RTN_UNICAST || !a[RTA_OIF]) return;
    bool v6 = fam == AF_INET6;
    Route route;
    route.luid = mnl_attr_get_u32(a[RTA_OIF]);
    // A route without RTA_DST is a default route: the unspecified address with rtm_dst_len, which
    // is then 0.
    route.dest = {a[RTA_DST] ? readAddr(a[RTA_DST], v6) : unspecified(v6), r->rtm_dst_len};
    // No gateway means an on-link route, stored as the unspecified address as Route expects.
    route.hop = a[RTA_GATEWAY] ? readAddr(a[RTA_GATEWAY], v6) : unspecified(v6);
    route.metric = a[RTA_PRIORITY] ? mnl_attr_get_u32(a[RTA_PRIORITY]) : 0;
    out.push_back(route);
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

base::Status changeRoute(uint16_t type, uint16_t flags, const Route& route) {
  Netlink nl;
  auto* rtm = nl.start<rtmsg>(type, flags);
  // The family comes from the destination, and the hop is taken to share it.
  rtm->rtm_family = static_cast<uint8_t>(family(route.dest.addr));
  rtm->rtm_dst_len = static_cast<uint8_t>(route.dest.bits);
  rtm->rtm_table = RT_TABLE_MAIN;
  rtm->rtm_protocol = RTPROT_STATIC;
  rtm->rtm_type = RTN_UNICAST;
  if (type == RTM_DELROUTE)
    rtm->rtm_scope = RT_SCOPE_NOWHERE;  // match whatever scope it has
  else
    rtm->rtm_scope = route.hop.isUnspecified() ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
  // A zero-length destination is the default route and is sent without RTA_DST.
  if (route.dest.bits > 0) putAddr(nl.msg(), RTA_DST, route.dest.addr);
  if (!route.hop.isUnspecified()) putAddr(nl.msg(), RTA_GATEWAY, route.hop);
  mnl_attr_put_u32(nl.msg(), RTA_OIF, static_cast<uint32_t>(route.luid));
  // Only additions carry the metric; deleteRoute passes 0, and it is not sent.
  if (type == RTM_NEWROUTE) mnl_attr_put_u32(nl.msg(), RTA_PRIORITY, route.metric);
  return nl.run();
}

base::Status setLinkUp(Luid luid) {
  Netlink nl;
  auto* ifi = nl.start<ifinfomsg>(RTM_NEWLINK, 0);
  ifi->ifi_index = static_cast<int>(luid);
  ifi->ifi_flags = IFF_UP;
  // ifi_change limits the change to IFF_UP, so other link flags stay as they are.
  ifi->ifi_change = IFF_UP;
  return nl.run();
}

class LinuxNet final : public Net {
 public:
  base::Status setAddresses(Luid luid, const std::vector<Prefix>& addrs) override {
    // a Windows adapter is up from its creation; a Linux link must be brought up for its routes
    if (auto st = setLinkUp(luid); !st) return st;
    // Collects the link's current IPv4 addresses with a dump over all links, filtered by index.
    // IPv6 addresses are never read or removed.
    std::vector<Prefix> old;
    {
      Netlink nl;
      nl.start<ifaddrmsg>(RTM_GETADDR, NLM_F_DUMP)->ifa_family = AF_INET;
      auto st = nl.run([&](const nlmsghdr* m) {
        auto* ifa = static_cast<const ifaddrmsg*>(mnl_nlmsg_get_payload(m));
        auto a = attrs(m, sizeof(ifaddrmsg), IFA_MAX);
        // IFA_LOCAL is the address on the interface; IFA_ADDRESS stands in when it is absent.
        const nlattr* local = a[IFA_LOCAL] ? a[IFA_LOCAL] : a[IFA_ADDRESS];
        if (ifa->ifa_index == luid && local)
          old.push_back({readAddr(local, false), ifa->ifa_prefixlen});
      });
      if (!st) return st;
    }
    // All old addresses go before any new one is added, so an empty addrs leaves the link with no
    // IPv4 address. A failure part way stops there and leaves the link as far as it got.
    for (const Prefix& p : old)
      if (auto st = changeAddr(RTM_DELADDR, 0, luid, p); !st) return st;
    for (const Prefix& p : addrs)
      if (auto st = changeAddr(RTM_NEWADDR, NLM_F_CREATE | NLM_F_REPLACE, luid, p); !st) return st;
    return {};
  }

  base::Status addRoute(const Route& route) override {
    // NLM_F_EXCL makes adding an existing route fail instead of replacing it.
    return changeRoute(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL, route);
  }

  base::Result<bool> hasRoute(Luid luid, const Prefix& dest, const Addr& hop) override {
    // Reads the whole table of the destination's family and matches interface, destination and hop
    // exactly; the metric plays no part.
    auto table = dumpRoutes(family(dest.addr));
    if (!table) return std::unexpected(table.error());
    for (const Route& r : *table)
      if (r.luid == luid && r.dest == dest && r.hop == hop) return true;
    return false;
  }

  base::Status deleteRoute(Luid luid, const Prefix& dest, const Addr& hop) override {
    return changeRoute(RTM_DELROUTE, 0, {luid, dest, hop, 0});
  }

  base::Result<std::vector<Route>> routes4() override { return dumpRoutes(AF_INET); }

  base::Result<IfaceRow> ifaceRow(Luid luid) override {
    Netlink nl;
    // Asks for one link by index; an unknown index makes run fail.
    nl.start<ifinfomsg>(RTM_GETLINK, 0)->ifi_index = static_cast<int>(luid);
    IfaceRow row;
    auto st = nl.run([&](const nlmsghdr* m) {
      // Other message types in the reply are ignored.
      if (m->nlmsg_type != RTM_NEWLINK) return;
      auto* ifi = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(m));
      auto a = attrs(m, sizeof(ifinfomsg), IFLA_MAX);
      // connected: administratively up and with a carrier
      row.connected = (ifi->ifi_flags & IFF_UP) && (ifi->ifi_flags & IFF_LOWER_UP);
      // metric and autoMetric stay at their defaults, 0 and false.
      row.mtu = a[IFLA_MTU] ? static_cast<int>(mnl_attr_get_u32(a[IFLA_MTU])) : 0;
    });
    if (!st) return std::unexpected(st.error());
    return row;
  }

  base::Status setIfaceRow(Luid luid, const IfaceRow& row) override {
    // the interface metric has no counterpart here: route metrics carry it
    if (row.mtu <= 0) return {};
    Netlink nl;
    nl.start<ifinfomsg>(RTM_NEWLINK, 0)->ifi_index = static_cast<int>(luid);
    mnl_attr_put_u32(nl.msg(), IFLA_MTU, static_cast<uint32_t>(row.mtu));
    return nl.run();
  }

  base::Status setDns(Luid luid, const std::vector<Addr>& servers) override {
    return dns_.set(luid, servers);
  }
  void restoreDns(Luid luid) override { dns_.restore(luid); }

  base::Result<Luid> luidFromGuid(std::string_view) override {
    // Always fails, since links here are addressed by index.
    return base::fail("у сетевых адаптеров этой системы нет GUID");
  }

 private:
  static base::Status changeAddr(uint16_t type, uint16_t flags, Luid luid, const Prefix& p) {
    Netlink nl;
    auto* ifa = nl.start<ifaddrmsg>(type, flags);
    ifa->ifa_family = AF_INET;
    ifa->ifa_prefixlen = static_cast<uint8_t>(p.bits);
    ifa->ifa_index = static_cast<uint32_t>(luid);
    // Both attributes hold the same address, so no separate peer address is given.
    putAddr(nl.msg(), IFA_LOCAL, p.addr);
    putAddr(nl.msg(), IFA_ADDRESS, p.addr);
    return nl.run();
  }

  Dns dns_;
};

}  // namespace

std::unique_ptr<Net> createNet() {
  // Each call makes a new backend with its own Dns member.
  return std::make_unique<LinuxNet>();
}

}  // namespace platform
