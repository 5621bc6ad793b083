/*
 * Runs the device's lifecycle and provides its factory. up reads the listen port under a shared
 * configMu_, binds a socket and starts the adapter, UDP and timer threads. close stops and joins
 * those threads before it drops the socket, clears every peer's keys, wipes the private key and
 * closes the adapter. lifeMu_ serializes up and close, and closed_ makes close idempotent and
 * makes up fail after close.
 */
#include <exception>

#include "wireguard/device_impl.h"

namespace wg {

DeviceImpl::DeviceImpl(std::unique_ptr<platform::TunAdapter> tun, ErrorLogger errors, Timers timers)
    : tun_(std::move(tun)), errors_(std::move(errors)), timers_(timers) {}

DeviceImpl::~DeviceImpl() {
  close();
}

void DeviceImpl::logError(std::string_view text) const {
  if (errors_) errors_(text);
}

std::shared_ptr<UdpSocket> DeviceImpl::socket() const {
  // Hands out a shared owner, so a caller keeps its socket alive even if a rebind swaps the
  // pointer.
  std::lock_guard lock(socketMu_);
  return socket_;
}

base::Status DeviceImpl::bind(uint16_t port) {
  auto sock = platform::openUdp(port);
  // socket_ is replaced only after the open succeeds; on failure the previous socket stays.
  if (!sock) return base::fail(sock.error());
  std::lock_guard lock(socketMu_);
  socket_ = std::move(*sock);
  return {};
}

base::Status DeviceImpl::up() {
  std::lock_guard life(lifeMu_);
  if (closed_) return base::fail("устройство закрыто");
  // A running device reports success without binding or starting threads again.
  if (running_) return {};
  uint16_t port;
  {
    std::shared_lock lock(configMu_);
    port = listenPort_;
  }
  if (auto st = bind(port); !st) return st;
  running_ = true;
  tunThread_ = std::jthread([this](std::stop_token s) { tunLoop(s); });
  udpThread_ = std::jthread([this](std::stop_token s) { udpLoop(s); });
  timerThread_ = std::jthread([this](std::stop_token s) { timerLoop(s); });
  return {};
}

void DeviceImpl::close() {
  std::lock_guard life(lifeMu_);
  if (closed_) return;
  closed_ = true;
  // Threads are joined before the socket and keys are released, so no loop can touch them
  // afterward.
  for (auto* t : {&tunThread_, &udpThread_, &timerThread_}) {
    t->request_stop();
    if (t->joinable()) t->join();
  }
  {
    std::lock_guard lock(socketMu_);
    socket_.reset();
  }
  {
    // configMu_ is taken exclusively first, then each peer's mu, while keys and their indices are
    // cleared.
    std::unique_lock lock(configMu_);
    for (auto& [key, peer] : peers_) {
      std::lock_guard pl(peer->mu);
      peer->clearKeys(indices_);
    }
    wipe(identity_.priv);
  }
  tun_->close();
}

base::Result<std::unique_ptr<Device>> createDevice(std::unique_ptr<platform::TunAdapter> tun,
                                                   ErrorLogger errors, const Timers& timers) {
  // A null adapter or a failed crypto init fails before any device is built.
  if (!tun) return base::fail("нет сетевого адаптера");
  if (!cryptoInit()) return base::fail("не удалось запустить криптографию");
  return std::make_unique<DeviceImpl>(std::move(tun), std::move(errors), timers);
}

base::Result<std::unique_ptr<Device>> createDevice(std::unique_ptr<platform::TunAdapter> tun,
                                                   ErrorLogger errors) {
  // Uses the protocol's default timings.
  return createDevice(std::move(tun), std::move(errors), Timers{});
}

}  // namespace wg
