#include <algorithm>
#include <map>
#include <mutex>

#include "base/log.h"
#include "tunnel/fallback.h"
#include "tunnel/tunnel.h"

namespace tunnel {

base::Status iface(Tunnel& t, const Conf& c) {
  platform::Net& net = *t.deps.net;
  std::vector<platform::Prefix> addrs;
  for (const platform::Prefix& p : c.addresses)
    if (p.addr.isV4()) addrs.push_back(p);
  if (auto st = net.setAddresses(t.luid, addrs); !st)
    return std::unexpected(base::wrap("адрес", st.error()));

  for (const platform::Prefix& p : split(c.routes)) {
    auto st = net.addRoute({t.luid, p, platform::unspecified(p.addr.v6), 0});
    if (!st && p.addr.isV4()) return std::unexpected(base::wrap("маршрут", st.error()));
  }
  bool everything = std::any_of(c.routes.begin(), c.routes.end(), [](const platform::Prefix& p) {
    return p.addr.isV4() && p.isDefault();
  });

  if (auto row = net.ifaceRow(t.luid)) {
    row->autoMetric = false;
    row->metric = 0;
    row->mtu = t.mtu;
    (void)net.setIfaceRow(t.luid, *row);
  }

  std::vector<platform::Addr> dns;
  for (const platform::Addr& a : c.dns)
    if (a.isV4()) dns.push_back(a);
  if (!dns.empty()) {
    if (auto st = net.setDns(t.luid, dns); !st)
      return std::unexpected(base::wrap("DNS", st.error()));
    t.dns = true;
  }

  if (everything) t.wall = t.deps.firewall->enable(t.luid, dns).has_value();
  return {};
}

void close(Tunnel& t) {
  if (t.stop.stop_possible()) t.stop.request_stop();
  if (t.inst) t.inst->close();
  if (t.wall) t.deps.firewall->disable();
  if (t.dev) t.dev->close();
  if (t.dns) t.deps.net->restoreDns(t.luid);
  std::lock_guard lock(t.mu);
  t.closed = true;
  if (t.host && t.phys != 0) (void)t.deps.net->deleteRoute(t.phys, *t.host, t.hop);
}

namespace {

constexpr const char* kFallbackAdapter = "veltrano-tcp";
constexpr int kAdapterAttempts = 50;
constexpr std::chrono::milliseconds kAdapterPause{100};

// The proxy core's adapter shows up in the system a little after the core started.
base::Result<platform::Luid> awaitAdapter(const Deps& deps) {
  for (int attempt = 1;; ++attempt) {
    auto luid = deps.findAdapter(kFallbackAdapter);
    if (luid) return luid;
    (void)deps.sleep(std::stop_token(), kAdapterPause);
    if (attempt == kAdapterAttempts) return luid;
  }
}

// The MTU the adapter takes from the configured one, as createTun sets it.
int adapterMtu(int64_t configured) {
  int mtu = static_cast<int>(std::clamp<int64_t>(configured, 0, 65535));
  return mtu > 0 ? mtu : platform::kDefaultMtu;
}

class Engine final : public Api {
 public:
  explicit Engine(Deps deps) : deps_(std::move(deps)) {}
  ~Engine() override { down(); }

  base::Status up(std::string_view text, const std::vector<std::string>& ports) override {
    closeKeepingBlock();
    std::shared_ptr<Tunnel> built;
    auto st = build(text, ports, built);
    if (built) settle(*built, st.has_value());
    done(st);
    return st;
  }

  base::Status upFallback(std::string_view text, std::string_view description) override {
    closeKeepingBlock();
    std::shared_ptr<Tunnel> built;
    auto st = buildFallback(text, description, built);
    if (built) settle(*built, st.has_value());
    done(st);
    return st;
  }

  void down() override {
    closeKeepingBlock();
    bool lift = false;
    {
      std::lock_guard lock(mu_);
      lift = std::exchange(blocking_, false);
    }
    if (lift) deps_.firewall->disable();
  }

  ModeInfo mode() override {
    std::lock_guard lock(mu_);
    if (!slot_) return {};
    return {slot_->inst ? Kind::fallback : Kind::wireguard, slot_->since};
  }

  std::string stats() override {
    std::shared_ptr<Tunnel> t;
    {
      std::lock_guard lock(mu_);
      t = slot_;
    }
    if (!t) return {};
    if (t->inst) {
      std::lock_guard lock(t->mu);
      return fallbackStats(t->alt, t->okAt);
    }
    auto dump = t->dev->get();
    return dump ? statsText(*dump) : std::string();
  }

  std::string lastError() override {
    std::lock_guard lock(mu_);
    return last_;
  }

 private:
  base::Status build(std::string_view text, const std::vector<std::string>& ports,
                     std::shared_ptr<Tunnel>& t) {
    auto conf = parseConf(text);
    if (!conf) return std::unexpected(conf.error());
    auto endpoint =
        resolve(*conf, [this](std::string_view host) { return resolveRemembering(host); });
    if (!endpoint) return std::unexpected(base::wrap("точка входа не найдена", endpoint.error()));
    auto settings = uapi(*conf);
    if (!settings) return std::unexpected(settings.error());

    t = std::make_shared<Tunnel>(deps_);
    t->since = deps_.clock->now();
    if (auto st = pin(*t, endpoint->addr); !st) return st;

    auto adapter =
        deps_.tun("veltrano", static_cast<int>(std::clamp<int64_t>(conf->mtu, 0, 65535)));
    if (!adapter) return std::unexpected(base::wrap("сетевой адаптер", adapter.error()));
    platform::Luid luid = (*adapter)->luid();
    t->mtu = (*adapter)->mtu();
    auto dev = deps_.device(std::move(*adapter), [this](std::string_view msg) {
      base::log("устройство WireGuard: " + std::string(msg));
      setErr(std::string(msg));
    });
    if (!dev) return std::unexpected(base::wrap("устройство WireGuard", dev.error()));
    t->dev = std::move(*dev);
    if (auto st = t->dev->set(*settings); !st)
      return std::unexpected(base::wrap("настройки", st.error()));
    t->luid = luid;
    if (auto st = iface(*t, *conf); !st) return st;
    if (auto st = t->dev->up(); !st) return std::unexpected(base::wrap("запуск", st.error()));
    t->stop = watch(*t, *t->dev, *settings, ports);
    start(t);
    return {};
  }

  base::Status buildFallback(std::string_view text, std::string_view description,
                             std::shared_ptr<Tunnel>& t) {
    auto conf = parseConf(text);
    if (!conf) return std::unexpected(conf.error());
    auto fallback = parseFallback(description);
    if (!fallback) return std::unexpected(fallback.error());
    auto entry = entryAddress(fallback->host);
    if (!entry) return base::fail("запасной вход не найден: " + entry.error().text());
    fallback->host = entry->text();  // the core connects to exactly the address pinned

    t = std::make_shared<Tunnel>(deps_);
    t->since = deps_.clock->now();
    {
      std::lock_guard lock(t->mu);
      t->alt = fallback->useAlt && fallback->alt;
    }
    if (auto st = pin(*t, *entry); !st) return st;

    auto config = coreConfig(kFallbackAdapter, conf->mtu, *fallback);
    if (!config) return std::unexpected(config.error());
    auto inst = deps_.proxy(*config);
    if (!inst) return std::unexpected(base::wrap("запасной канал", inst.error()));
    t->inst = std::move(*inst);
    if (auto st = t->inst->start(); !st)
      return std::unexpected(base::wrap("запасной канал", st.error()));
    auto luid = awaitAdapter(deps_);
    if (!luid) return std::unexpected(base::wrap("адаптер запасного канала", luid.error()));
    t->luid = *luid;
    t->mtu = adapterMtu(conf->mtu);
    if (auto st = iface(*t, *conf); !st) return st;
    t->stop = std::stop_source();
    t->tasks.emplace_back([t = t.get(), token = t->stop.get_token()] { probe(*t, token); });
    start(t);
    return {};
  }

  // The entry server's first address, IPv4-mapped ones as IPv4; a literal needs no lookup.
  base::Result<platform::Addr> entryAddress(std::string_view host) {
    if (auto literal = platform::parseAddr(host)) return literal->unmapped();
    auto found = resolveRemembering(host);
    if (!found) return std::unexpected(found.error());
    if (found->empty()) return base::fail("у имени нет адресов");
    return found->front().unmapped();
  }

  // Closes the running tunnel. When it had the kill switch, its rules stay in place as a block
  // until a new tunnel's rules replace them or down() lifts them: while a tunnel is rebuilt, and
  // while attempts fail, nothing leaves in the clear.
  void closeKeepingBlock() {
    std::shared_ptr<Tunnel> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(slot_, nullptr);
      if (old && old->wall) blocking_ = true;
    }
    if (!old) return;
    old->wall = false;
    close(*old);
  }

  // After a build: a failed one is closed, its rules kept while a block is held; a good one with
  // a kill switch has replaced the block, one without lifts it.
  void settle(Tunnel& built, bool ok) {
    bool lift = false;
    {
      std::lock_guard lock(mu_);
      if (!ok) {
        if (blocking_) built.wall = false;
      } else {
        lift = blocking_ && !built.wall;
        blocking_ = false;
      }
    }
    if (!ok) close(built);
    if (lift) deps_.firewall->disable();
  }

  void start(const std::shared_ptr<Tunnel>& t) {
    t->tasks.emplace_back([t = t.get(), token = t->stop.get_token()] { follow(*t, token); });
    std::lock_guard lock(mu_);
    slot_ = t;
  }

  // While the kill switch blocks (a tunnel being replaced, attempts failing), the system's
  // resolver cannot reach its servers: the last answer for the same name stands in for it.
  base::Result<std::vector<platform::Addr>> resolveRemembering(std::string_view host) {
    auto fresh = deps_.resolve(host);
    std::lock_guard lock(mu_);
    if (fresh) {
      resolved_[std::string(host)] = *fresh;
      return fresh;
    }
    auto known = resolved_.find(std::string(host));
    if (!blocking_ || known == resolved_.end()) return fresh;
    base::log("имя точки входа не разрешилось (" + fresh.error().text() + "), взят прежний адрес");
    return known->second;
  }

  void setErr(std::string text) {
    std::lock_guard lock(mu_);
    last_ = std::move(text);
  }

  void done(const base::Status& st) { setErr(st ? std::string() : st.error().text()); }

  Deps deps_;
  // Guards slot_, blocking_, resolved_ and last_; never held across a system call.
  std::mutex mu_;
  std::shared_ptr<Tunnel> slot_;
  // Kill-switch rules are in place without a running tunnel of ours. True at the start: a run
  // that ended without taking its rules away may have left them.
  bool blocking_ = true;
  std::map<std::string, std::vector<platform::Addr>, std::less<>> resolved_;
  std::string last_;
};

}  // namespace

std::unique_ptr<Api> createEngine(Deps deps) {
  return std::make_unique<Engine>(std::move(deps));
}

}  // namespace tunnel
