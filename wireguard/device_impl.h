// The device's internals, shared by its lifecycle, configuration, send, receive and timer files.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "base/stop.h"
#include "platform/tun/tun_writer.h"
#include "platform/udp/udp.h"
#include "wireguard/allowed_ips.h"
#include "wireguard/constants.h"
#include "wireguard/cookie.h"
#include "wireguard/device.h"
#include "wireguard/index_table.h"
#include "wireguard/noise.h"
#include "wireguard/obfuscation.h"
#include "wireguard/peer.h"

namespace wg {

using platform::Datagram;
using platform::Endpoint;
using platform::Path;
using platform::UdpSocket;

class DeviceImpl final : public Device {
 public:
  DeviceImpl(std::unique_ptr<platform::TunAdapter> tun, ErrorLogger errors, Timers timers);
  ~DeviceImpl() override;

  base::Status set(std::string_view uapi) override;
  base::Result<std::string> get() override;
  base::Status up() override;
  void close() override;

  // The receive path for one datagram that arrived at `now`; public for the fuzz target. The
  // caller holds configMu_ shared. `data` is modified in place; on an adapter with offloads, the
  // packets for it stay there until flushWrites().
  void receiveDatagram(uint8_t* data, size_t size, const Path& from, UdpSocket& sock,
                       SteadyTime now);
  void flushWrites();
  // One pass of the timers at `now`, sending on `sock`; public for the fuzz target. The caller
  // holds configMu_ shared.
  void tick(SteadyTime now, UdpSocket& sock);

  struct ParsedSet;  // a validated "set" text

 private:
  base::Status apply(ParsedSet& update);
  base::Status bind(uint16_t port);
  std::shared_ptr<UdpSocket> socket() const;

  // send path
  struct SendBatch;
  void tunLoop(std::stop_token stop);
  // Seals one packet from the adapter for its peer into the batch, or stages it until a
  // handshake completes.
  void sendPacket(SendBatch& b, std::span<uint8_t> packet, UdpSocket& sock, SteadyTime now);
  void flushBatch(SendBatch& b, UdpSocket& sock);
  void sendInitiation(Peer& peer, bool retry, UdpSocket& sock, SteadyTime now);
  void sendKeepalive(Peer& peer, UdpSocket& sock, SteadyTime now);
  void flushStaged(Peer& peer, UdpSocket& sock, SteadyTime now);
  // Encrypts `len` bytes at `packet` into the datagram at `out` (its payload at out + 16, which
  // may be `packet` itself) and returns the datagram's length. The zero padding goes in place,
  // so `packet` has room for 16 bytes more.
  size_t seal(Keypair& kp, uint8_t* packet, size_t len, uint8_t* out, uint64_t counter) const;
  void noteSent(Peer& peer, bool data, SteadyTime now);
  void sendTo(UdpSocket& sock, const Path& to, uint8_t* data, size_t size);

  // receive path
  void udpLoop(std::stop_token stop);
  bool underLoad(SteadyTime now);
  bool checkHandshakeMacs(uint8_t* msg, size_t size, uint32_t senderIndex, const Path& from,
                          UdpSocket& sock, SteadyTime now);
  void receiveInitiation(uint8_t* msg, const Path& from, UdpSocket& sock, SteadyTime now);
  void receiveResponse(uint8_t* msg, const Path& from, UdpSocket& sock, SteadyTime now);
  void receiveCookie(const uint8_t* msg, SteadyTime now);
  void receiveTransport(uint8_t* msg, size_t size, const Path& from, UdpSocket& sock,
                        SteadyTime now);

  // timers
  void timerLoop(std::stop_token stop);
  void tickPeer(Peer& peer, SteadyTime now, UdpSocket& sock);

  void logError(std::string_view text) const;

  const std::unique_ptr<platform::TunAdapter> tun_;
  const ErrorLogger errors_;
  const Timers timers_;

  // The configuration; the data path holds it shared for a batch, `set` exclusively.
  mutable std::shared_mutex configMu_;
  Identity identity_;
  bool haveIdentity_ = false;
  uint16_t listenPort_ = 0;
  Obfuscation obf_;
  std::map<Key, std::unique_ptr<Peer>> peers_;
  AllowedIps allowed_;
  IndexTable indices_;
  CookieChecker cookieChecker_;

  // Guards the pointer only: a rebind swaps it while senders keep the old socket alive.
  mutable std::mutex socketMu_;
  std::shared_ptr<UdpSocket> socket_;

  std::mutex lifeMu_;  // up and close
  bool running_ = false;
  bool closed_ = false;
  std::jthread tunThread_, udpThread_, timerThread_;

  // receive thread only
  platform::TunWriter tunWriter_{*tun_};
  SteadyTime loadSecond_{};
  int loadCount_ = 0;
  SteadyTime underLoadUntil_{};
};

}  // namespace wg

namespace wg {
// The device with shortened timings, for tests that must see timers fire.
base::Result<std::unique_ptr<Device>> createDevice(std::unique_ptr<platform::TunAdapter> tun,
                                                   ErrorLogger errors, const Timers& timers);
}  // namespace wg
