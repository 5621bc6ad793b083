// One running or half-built tunnel and the steps that build, watch and close it.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tunnel/deps.h"

namespace tunnel {

struct Tunnel {
  explicit Tunnel(const Deps& d) : deps(d) {}
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  const Deps& deps;
  std::stop_source stop{std::nostopstate};
  std::unique_ptr<wg::Device> dev;
  std::unique_ptr<proxy::Instance> inst;  // set for the fallback channel only
  base::TimePoint since{};
  platform::Luid luid = 0;
  int mtu = 0;        // the adapter's own MTU: the configured one when the adapter took it
  bool wall = false;  // the kill switch is on for this tunnel
  bool dns = false;   // DNS servers were set for this tunnel

  std::mutex mu;  // guards the pin and the fallback channel's state below
  std::optional<platform::Prefix> host;
  platform::Luid phys = 0;
  platform::Addr hop;
  bool closed = false;     // set by close: a late re-pin must not put the route back
  bool alt = false;        // the fallback channel takes its alternative path
  base::TimePoint okAt{};  // the fallback channel's last answered probe; zero before one

  // Last, so they are joined before the device they use goes away.
  std::vector<std::jthread> tasks;
};

struct Gateway {
  platform::Luid luid = 0;
  platform::Addr hop;
};

// The best connected IPv4 default gateway, lowest route + interface metric first.
base::Result<Gateway> bestDefault(platform::Net& net, platform::Luid exclude);
base::Status pinRoute(Tunnel& t);
base::Status pin(Tunnel& t, const platform::Addr& server);
// Re-pins every `every` until `stop`.
void follow(Tunnel& t, std::stop_token stop);

// Addresses, routes, interface row, DNS and kill switch of the adapter `t.luid`.
base::Status iface(Tunnel& t, const Conf& c);
void close(Tunnel& t);

// Calls fn(key, value) for each line of a key=value text, split at the line's first '='.
template <class Fn>
void forEachPair(std::string_view text, Fn fn) {
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (size_t eq = line.find('='); eq != std::string_view::npos)
      fn(line.substr(0, eq), line.substr(eq + 1));
  }
}

inline constexpr std::chrono::seconds kProbeEvery{20};  // from the end of one probe
inline constexpr std::chrono::seconds kProbeTimeout{8};
// Probes the fallback channel through its proxy core until `stop`, setting okAt on each answer.
void probe(Tunnel& t, std::stop_token stop);
// The fallback channel's statistics: its mode line, and the time of its last answer once it had
// one.
std::string fallbackStats(bool alt, base::TimePoint okAt);

// The time of the device's last handshake; the zero time when there was none.
base::TimePoint lastHandshake(wg::Device& dev);
// The device's status dump as the service hands it out: every line but the private and the
// preshared key, which would otherwise reach every local user who can open the service's channel.
std::string statsText(std::string_view dump);

struct PeerInfo {
  std::string publicKey;
  std::string host;
  std::string port;
};
PeerInfo peerOf(std::string_view settings);

// Which port the endpoint uses and when to move it on.
struct Rotation {
  std::vector<std::string> ports;
  size_t index = 0;
  base::TimePoint switchedAt{};
  std::string publicKey;
  std::string host;

  // The settings text that moves the endpoint to the next port, when a switch is due.
  std::optional<std::string> tick(base::TimePoint now, base::TimePoint handshake);
};

// The tunnel's stop signal; starts the rotation task on `dev` when there are ports to rotate.
std::stop_source watch(Tunnel& t, wg::Device& dev, std::string_view settings,
                       const std::vector<std::string>& ports);

}  // namespace tunnel
