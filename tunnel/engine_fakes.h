// A TUN adapter and a WireGuard device that only remember what the engine did with them.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/firewall/fake_firewall.h"
#include "platform/net/fake_net.h"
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
  d.resolve = [&w](std::string_view host) -> base::Result<std::vector<platform::Addr>> {
    {
      std::lock_guard lock(w.mu);
      if (w.resolverDown) return base::fail("сервер имён недоступен");
    }
    if (host == "vpn.example") return std::vector{platform::Addr::v4(198, 51, 100, 7)};
    return base::fail("имя не найдено");
  };
  d.clock = &clock;
  return d;
}

}  // namespace tunnel::testing
