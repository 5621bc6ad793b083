// A TUN adapter, a WireGuard device and a proxy core that only remember what the engine did with
// them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall/fake_firewall.h"
#include "platform/net/fake_net.h"
#include "tunnel/check_fakes.h"
#include "tunnel/deps.h"

namespace tunnel::testing {

// What the test sees of the adapters and devices the engine made.
struct FakeWorld {
  std::mutex mu;
  platform::Luid nextLuid = 100;
  bool resolverDown = false;          // as under a blocking kill switch
  std::vector<std::string> adapters;  // "name mtu", one per created adapter
  std::optional<std::string> tunFails, deviceFails, setFails, upFails;
  std::vector<std::string> sets;  // every settings text applied
  std::string dump = "last_handshake_time_sec=0\nlast_handshake_time_nsec=0\n";
  int devicesOpen = 0;
  wg::ErrorLogger logger;

  std::vector<std::string> lookups;  // every name given to the resolver
  // The proxy core and its adapter.
  std::optional<std::string> proxyFails, startFails;
  std::vector<proxy::CoreConfig> configs;  // every instance's
  int instancesOpen = 0;
  platform::Luid coreAdapter = 0;  // the running instance's adapter, 0 when none
  int adapterLate = 0;             // lookups that miss the adapter before it shows
  int adapterLookups = 0;
  std::shared_ptr<CheckServer> check = std::make_shared<CheckServer>();
  FakeSleeper sleeper;
};

class FakeTun final : public platform::TunAdapter {
 public:
  FakeTun(platform::FakeNet& net, platform::Luid luid, int mtu)
      : net_(net), luid_(luid), mtu_(mtu) {}
  ~FakeTun() override { close(); }
  platform::Luid luid() const override { return luid_; }
  std::string name() const override { return "veltrano"; }
  int mtu() const override { return mtu_; }
  void close() override {
    if (std::exchange(closed_, true)) return;
    net_.removeInterface(luid_);
  }
  // The engine never moves packets itself.
  base::Result<size_t> read(std::span<const std::span<uint8_t>>, std::span<size_t>,
                            std::chrono::milliseconds) override {
    return 0;
  }
  base::Status write(std::span<const uint8_t>) override { return {}; }

 private:
  platform::FakeNet& net_;
  platform::Luid luid_;
  int mtu_;
  bool closed_ = false;
};

class FakeDevice final : public wg::Device {
 public:
  FakeDevice(FakeWorld& w, std::unique_ptr<platform::TunAdapter> tun)
      : w_(w), tun_(std::move(tun)) {
    std::lock_guard lock(w_.mu);
    ++w_.devicesOpen;
  }
  ~FakeDevice() override { close(); }
  base::Status set(std::string_view uapi) override {
    std::lock_guard lock(w_.mu);
    if (w_.setFails) return base::fail(*w_.setFails);
    w_.sets.emplace_back(uapi);
    return {};
  }
  base::Result<std::string> get() override {
    std::lock_guard lock(w_.mu);
    if (closed_) return base::fail("устройство закрыто");
    return w_.dump;
  }
  base::Status up() override {
    std::lock_guard lock(w_.mu);
    if (w_.upFails) return base::fail(*w_.upFails);
    return {};
  }
  void close() override {
    {
      std::lock_guard lock(w_.mu);
      if (std::exchange(closed_, true)) return;
      --w_.devicesOpen;
    }
    tun_->close();
  }

 private:
  FakeWorld& w_;
  std::unique_ptr<platform::TunAdapter> tun_;
  bool closed_ = false;
};

class FakeInstance final : public proxy::Instance {
 public:
  // Left to its destructor, an instance stays counted as open: the engine must close it.
  FakeInstance(FakeWorld& w, platform::FakeNet& net) : w_(w), net_(net) {}

  base::Status start() override {
    std::lock_guard lock(w_.mu);
    if (w_.startFails) return base::fail(*w_.startFails);
    luid_ = w_.coreAdapter = w_.nextLuid++;
    net_.addInterface(luid_, {true, true, 25, 1500});
    return {};
  }
  // Leaves the connections it opened alone: the probe must end them itself.
  void close() override {
    std::lock_guard lock(w_.mu);
    if (std::exchange(closed_, true)) return;
    --w_.instancesOpen;
    if (luid_ == 0) return;
    w_.coreAdapter = 0;
    net_.removeInterface(luid_);
  }
  base::Result<std::unique_ptr<base::Stream>> dial(std::string_view to) override {
    {
      std::lock_guard lock(w_.mu);
      if (closed_) return base::fail("ядро закрыто");
    }
    return dialTo(w_.check)(to);
  }

 private:
  FakeWorld& w_;
  platform::FakeNet& net_;
  platform::Luid luid_ = 0;
  bool closed_ = false;
};

// Deps wired to fakes; the real adapter gets LUIDs from 100 on, with a readable interface row.
inline Deps fakeDeps(std::shared_ptr<platform::FakeNet> net,
                     std::shared_ptr<platform::FakeFirewall> fw, FakeWorld& w,
                     const base::Clock& clock) {
  Deps d;
  d.net = net;
  d.firewall = fw;
  d.tun = [net, &w](std::string_view name,
                    int mtu) -> base::Result<std::unique_ptr<platform::TunAdapter>> {
    std::lock_guard lock(w.mu);
    if (w.tunFails) return base::fail(*w.tunFails);
    w.adapters.push_back(std::string(name) + " " + std::to_string(mtu));
    platform::Luid luid = w.nextLuid++;
    net->addInterface(luid, {true, true, 25, 1500});
    // as the real adapters do: no MTU of its own means the default one
    return std::make_unique<FakeTun>(*net, luid, mtu > 0 ? mtu : platform::kDefaultMtu);
  };
  d.device = [&w](std::unique_ptr<platform::TunAdapter> tun,
                  wg::ErrorLogger log) -> base::Result<std::unique_ptr<wg::Device>> {
    {
      std::lock_guard lock(w.mu);
      if (w.deviceFails) return base::fail(*w.deviceFails);
      w.logger = std::move(log);
    }
    return std::make_unique<FakeDevice>(w, std::move(tun));
  };
  d.proxy = [net,
             &w](const proxy::CoreConfig& c) -> base::Result<std::unique_ptr<proxy::Instance>> {
    std::lock_guard lock(w.mu);
    if (w.proxyFails) return base::fail(*w.proxyFails);
    w.configs.push_back(c);
    ++w.instancesOpen;
    return std::make_unique<FakeInstance>(w, *net);
  };
  d.findAdapter = [&w](std::string_view name) -> base::Result<platform::Luid> {
    std::lock_guard lock(w.mu);
    ++w.adapterLookups;
    if (name != "veltrano-tcp" || w.coreAdapter == 0 || w.adapterLate-- > 0)
      return base::fail("адаптер ещё не виден");
    return w.coreAdapter;
  };
  d.resolve = [&w](std::string_view host) -> base::Result<std::vector<platform::Addr>> {
    {
      std::lock_guard lock(w.mu);
      w.lookups.emplace_back(host);
      if (w.resolverDown) return base::fail("сервер имён недоступен");
    }
    auto v6 = [](std::string_view text) { return *platform::parseAddr(text); };
    if (host == "vpn.example") return std::vector{platform::Addr::v4(198, 51, 100, 7)};
    if (host == "entry.example") return std::vector{platform::Addr::v4(203, 0, 113, 5)};
    if (host == "v6.example")
      return std::vector{v6("2001:db8::5"), platform::Addr::v4(203, 0, 113, 6)};
    if (host == "mapped.example") return std::vector{v6("::ffff:203.0.113.7")};
    if (host == "empty.example") return std::vector<platform::Addr>{};
    return base::fail("имя не найдено");
  };
  d.sleep = w.sleeper.fn();
  d.clock = &clock;
  return d;
}

}  // namespace tunnel::testing
