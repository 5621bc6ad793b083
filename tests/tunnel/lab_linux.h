// Two network namespaces joined by a veth pair: a client whose default route leaves through the
// veth, and a server where a WireGuard peer (wireguard-go) listens. Names carry the pid; the
// namespaces and the peer go away with the object.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace lab {

inline constexpr const char* kEndpoint = "198.51.100.1";  // the server's address behind the veth
inline constexpr const char* kPeerTunnelAddr = "10.8.0.1";
inline constexpr const char* kDnsServer = "10.8.0.53";

class Lab {
 public:
  Lab();
  ~Lab();
  Lab(const Lab&) = delete;
  Lab& operator=(const Lab&) = delete;

  // Creates both namespaces and starts the peer listening on `port`. False (with why()) on failure.
  bool start(int port);
  const std::string& why() const { return why_; }

  // A second client uplink ("vc1", via 192.0.3.1) with the better metric.
  bool addBetterUplink();

  // The client's configuration text for an endpoint port.
  std::string conf(int port) const;

  // Runs a shell command in a namespace; true on exit 0. Output of sh…Out is returned.
  bool inClient(const std::string& cmd) const;
  bool inServer(const std::string& cmd) const;
  std::string clientOut(const std::string& cmd) const;
  std::string serverOut(const std::string& cmd) const;
  // Packets seen by a named counter of the server's counting table (-1 when unreadable):
  // stray (UDP to 9999 on the veth), clear (anything on the veth but the WireGuard UDP),
  // wireguard (the WireGuard UDP, to any address), dnsBad / dnsOk (DNS inside the tunnel to
  // another server / to the configured one).
  // Another table of the server's may be named.
  long counter(const std::string& name, const std::string& table = "count") const;

  const std::string& client() const { return cli_; }

  // Starts a program in the server namespace, its output to the file `output` (dropped by
  // default); its pid, or -1. tests::end ends it.
  int spawnInServer(std::vector<std::string> args, const std::string& output = "/dev/null") const;

 private:
  std::string cli_, srv_;
  std::string clientPriv_, serverPub_;
  int peerPid_ = -1;
  std::string why_;
};

// Waits up to `limit` for a condition that the system reaches by itself (a handshake, a route).
bool eventually(const std::function<bool()>& f,
                std::chrono::milliseconds limit = std::chrono::seconds(10));
// Whether a status dump shows a handshake.
bool handshook(const std::string& stats);

// Puts the calling thread (and whatever it starts) into a named namespace, and back at the end.
class Enter {
 public:
  explicit Enter(const std::string& netns);
  ~Enter();
  bool ok() const { return ok_; }

 private:
  int orig_ = -1;
  bool ok_ = false;
};

}  // namespace lab
