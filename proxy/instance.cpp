#include "proxy/instance.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "base/log.h"
#include "platform/tcp/tcp.h"
#include "platform/tun/adapter_guid.h"
#include "proxy/flows.h"
#include "proxy/relay.h"
#include "proxy/tun_inbound.h"
#include "proxy/vless.h"

namespace proxy {
namespace {

Destination toDestination(Network network, const platform::Endpoint& e) {
  return Destination{network, e.addr.text(), e.port};
}

// Logs a failed flow now and then: a page that opens fifty connections while the entry server
// is away must not write fifty lines.
class FailureLog {
 public:
  void note(const Destination& to, const base::Error& error) {
    auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mu_);
    if (now - last_ < std::chrono::seconds(10)) return;
    last_ = now;
    base::log("запасной канал: " + to.text() + ": " + error.text());
  }

 private:
  std::mutex mu_;
  std::chrono::steady_clock::time_point last_{};
};

// The UDP of one local source: its datagrams out over as many VLESS sessions as its carriage
// needs (one XUDP session for every destination, or one command-2 session per destination), the
// replies back from where they came.
class UdpCarrier {
 public:
  UdpCarrier(const Outbound& outbound, std::shared_ptr<TunUdpSession> local, Flows& flows,
             FailureLog& failures)
      : outbound_(outbound), local_(std::move(local)), flows_(flows), failures_(failures) {}
  ~UdpCarrier() {
    for (auto& [key, remote] : remotes_) remote->close();
  }

  void send(const TunDatagram& d) {
    Destination to = toDestination(Network::udp, d.destination);
    UdpCarriage carriage = udpCarriage(outbound_.flow(), to.port);
    if (carriage == UdpCarriage::refused) return;  // the application falls back to TCP
    std::string key = carriage == UdpCarriage::xudp ? std::string() : to.text();
    auto remote = remotes_.find(key);
    if (remote == remotes_.end()) {
      auto source = toDestination(Network::udp, local_->source());
      auto opened = outbound_.openUdp(to, xudpGlobalId(source));
      if (!opened) return failures_.note(to, opened.error());
      std::shared_ptr<UdpSession> session = std::move(*opened);
      remote = remotes_.emplace(key, session).first;
      flows_.start([session, local = local_](FlowScope& scope) {
        if (!scope.hold([session] { session->close(); })) return;
        carryReplies(*session, *local);
      });
    }
    if (!remote->second->send(to, d.payload)) {
      // The connection under it failed: the next datagram opens another.
      remote->second->close();
      remotes_.erase(remote);
    }
  }

 private:
  static void carryReplies(UdpSession& remote, TunUdpSession& local) {
    while (true) {
      auto reply = remote.receive();
      if (!reply || !*reply) return;
      auto from = platform::parseAddr((*reply)->peer.host);
      if (!from) continue;  // a reply names its source by address; a name cannot be answered from
      local.send((*reply)->payload, platform::Endpoint{from->unmapped(), (*reply)->peer.port});
    }
  }

  const Outbound& outbound_;
  std::shared_ptr<TunUdpSession> local_;
  Flows& flows_;
  FailureLog& failures_;
  std::map<std::string, std::shared_ptr<UdpSession>> remotes_;
};

class CoreInstance final : public Instance, TunHandler {
 public:
  CoreInstance(CoreConfig config, AdapterOpener openAdapter, Outbound outbound,
               std::stop_source stop)
      : config_(std::move(config)),
        openAdapter_(std::move(openAdapter)),
        outbound_(std::move(outbound)),
        stop_(std::move(stop)) {}
  ~CoreInstance() override { close(); }

  base::Status start() override {
    std::lock_guard lock(mu_);
    if (closed_) return base::fail("прокси-ядро уже закрыто");
    if (inbound_) return {};
    // A wrong key or short id shows here, as a failed start, not later as a tunnel that carries
    // nothing.
    if (auto st = outbound_.check(); !st) return st;
    auto adapter =
        openAdapter_(config_.inbound.adapterName,
                     static_cast<int>(std::clamp<int64_t>(config_.inbound.mtu, 0, 65535)));
    if (!adapter)
      return base::fail(base::wrap("адаптер " + config_.inbound.adapterName, adapter.error()));
    auto inbound = startTunInbound(**adapter, *this);
    if (!inbound) {
      (*adapter)->close();
      return std::unexpected(inbound.error());
    }
    adapter_ = std::move(*adapter);
    inbound_ = std::move(*inbound);
    return {};
  }

  void close() override {
    std::lock_guard lock(mu_);
    if (closed_) return;
    closed_ = true;
    stop_.request_stop();  // handshakes under way give up
    // The inbound first, so no flow starts while the others end; its flows' streams are reset.
    if (inbound_) inbound_->stop();
    flows_.closeAll();
    outbound_.close();
    inbound_.reset();
    if (adapter_) adapter_->close();
  }

  base::Result<std::unique_ptr<base::Stream>> dial(std::string_view destination) override {
    auto to = parseDestination(destination);
    if (!to) return std::unexpected(to.error());
    if (to->network != Network::tcp)
      return base::fail("через прокси-ядро открываются только TCP-соединения");
    return outbound_.openTcp(*to);
  }

 private:
  void onTcp(std::unique_ptr<base::Stream> flow, FlowInfo info) override {
    std::shared_ptr<base::Stream> local = std::move(flow);
    flows_.start(
        [this, local, to = toDestination(Network::tcp, info.destination)](FlowScope& scope) {
          if (!scope.hold([local] { local->close(); })) return;
          auto opened = outbound_.openTcp(to);
          if (!opened) {
            failures_.note(to, opened.error());
            local->close();  // without an end of data first: the application sees a reset
            return;
          }
          std::shared_ptr<base::Stream> remote = std::move(*opened);
          if (!scope.hold([remote] { remote->close(); })) return;
          relay(*local, *remote);
          local->close();
          remote->close();
        });
  }

  void onUdp(std::shared_ptr<TunUdpSession> session) override {
    flows_.start([this, session](FlowScope& scope) {
      if (!scope.hold([session] { session->close(); })) return;
      UdpCarrier carrier(outbound_, session, flows_, failures_);
      while (auto d = session->receive()) carrier.send(*d);
    });
  }

  const CoreConfig config_;
  const AdapterOpener openAdapter_;
  const Outbound outbound_;
  std::stop_source stop_;
  FailureLog failures_;
  std::mutex mu_;  // guards start and close against each other
  bool closed_ = false;
  std::unique_ptr<platform::TunAdapter> adapter_;
  // The inbound hands its flows to the threads of flows_, so it goes first.
  std::unique_ptr<TunStack> inbound_;
  Flows flows_;
};

}  // namespace

InstanceDeps platformInstanceDeps() {
  InstanceDeps d;
  d.openAdapter = [](std::string_view name, int mtu) {
    return platform::openTun(
        name, platform::TunOptions{
                  .mtu = mtu, .guid = platform::adapterGuid(name), .openExisting = true});
  };
  d.outbound.connect = platform::connectTcp;
  return d;
}

base::Result<std::unique_ptr<Instance>> createInstance(const CoreConfig& config,
                                                       InstanceDeps deps) {
  std::stop_source stop;
  deps.outbound.reality.stop = stop.get_token();
  auto outbound = Outbound::create(config.outbound, std::move(deps.outbound));
  if (!outbound) return std::unexpected(outbound.error());
  return std::unique_ptr<Instance>(std::make_unique<CoreInstance>(
      config, std::move(deps.openAdapter), std::move(*outbound), std::move(stop)));
}

}  // namespace proxy
