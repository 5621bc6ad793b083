/*
 * Keeps a /32 route to the tunnel's server on the best physical IPv4 gateway, never on the
 * tunnel's own adapter. bestDefault picks that gateway. pinRoute moves or restores the route under
 * t.mu and records it in t.phys and t.hop. pin sets the host and makes the first pin, and follow
 * repeats pinRoute on a timer.
 */
#include <algorithm>

#include "base/stop.h"
#include "tunnel/tunnel.h"

namespace tunnel {

base::Result<Gateway> bestDefault(platform::Net& net, platform::Luid exclude) {
  auto table = net.routes4();
  if (!table) return std::unexpected(table.error());
  struct Cand {
    Gateway gw;
    uint32_t metric;
  };
  std::vector<Cand> cands;
  for (const platform::Route& r : *table) {
    // Only prefix-length-0 routes count; an exclude of 0 skips nothing.
    if (r.dest.bits != 0 || (exclude != 0 && r.luid == exclude)) continue;
    uint32_t metric = r.metric;
    // When the interface row cannot be read, the route keeps its own metric alone.
    if (auto row = net.ifaceRow(r.luid)) {
      if (!row->connected) continue;
      metric += row->metric;
    }
    cands.push_back({{r.luid, r.hop}, metric});
  }
  if (cands.empty()) return base::fail("нет маршрута по умолчанию");
  auto best = std::min_element(cands.begin(), cands.end(),
                               [](const Cand& a, const Cand& b) { return a.metric < b.metric; });
  return best->gw;
}

base::Status pinRoute(Tunnel& t) {
  platform::Net& net = *t.deps.net;
  auto best = bestDefault(net, t.luid);
  if (!best) return std::unexpected(best.error());
  std::lock_guard lock(t.mu);
  if (t.closed || !t.host) return {};
  const platform::Prefix& host = *t.host;
  // On the same gateway the route is re-added only when it is gone or the check itself failed.
  if (best->luid == t.phys && best->hop == t.hop) {
    auto has = net.hasRoute(t.phys, host, t.hop);
    if (has && *has) return {};
  } else if (t.phys != 0) {
    (void)net.deleteRoute(t.phys, host, t.hop);
  }
  (void)net.deleteRoute(best->luid, host, best->hop);
  // The same route on the chosen gateway was deleted just above; the pin is added with metric 0.
  if (auto st = net.addRoute({best->luid, host, best->hop, 0}); !st) {
    // A failed add leaves the tunnel unpinned, so the next call has no old route to delete.
    t.phys = 0;
    t.hop = platform::Addr{};
    return st;
  }
  t.phys = best->luid;
  t.hop = best->hop;
  return {};
}

base::Status pin(Tunnel& t, const platform::Addr& server) {
  // An IPv6 server is not pinned and host stays empty, so follow returns at once.
  if (!server.isV4()) return {};
  {
    std::lock_guard lock(t.mu);
    t.host = platform::Prefix{server, 32};
  }
  if (auto st = pinRoute(t); !st)
    return std::unexpected(base::wrap("нет подключения к интернету", st.error()));
  return {};
}

void follow(Tunnel& t, std::stop_token stop) {
  {
    std::lock_guard lock(t.mu);
    if (!t.host) return;
  }
  while (base::sleepFor(stop, t.deps.followEvery)) (void)pinRoute(t);
}

}  // namespace tunnel
