// The far side of the fallback channel in the lab's server namespace: the REALITY test peer on
// the entry address, a local TLS 1.3 site as its camouflage target, and behind it a web and name
// server (farside), a UDP echo and an HTTPS echo. Everything ends with the
// object.
#pragma once

#include <string>
#include <vector>

#include "tests/tunnel/lab_linux.h"

namespace lab {

inline constexpr const char* kFallbackPort = "8443";
inline constexpr const char* kAltPort = "8444";  // the peer's XHTTP listener, same keys
inline constexpr const char* kAltPath = "/xh";
inline constexpr const char* kFarAddr = "10.8.0.53";  // the DNS server of lab.conf(), reachable
inline constexpr const char* kFarName = "page.lab.test";
inline constexpr const char* kUdpEcho = "10.8.0.53:5353";
inline constexpr const char* kHttpsSite = "10.8.0.53:4443";  // answers each request's body

class FallbackSide {
 public:
  explicit FallbackSide(const Lab& lab);
  ~FallbackSide();
  FallbackSide(const FallbackSide&) = delete;
  FallbackSide& operator=(const FallbackSide&) = delete;

  bool start();
  const std::string& why() const { return why_; }

  enum class Wrong { nothing, key, shortId };
  // The fallback description for the account's answers (with the alternative path offered), or
  // one with another server's key or a short id the server does not list.
  std::string description(Wrong wrong = Wrong::nothing) const;
  // The same, asking for the alternative path; a wrong path when `path` is given.
  std::string altDescription(const std::string& path = kAltPath) const;
  std::string checkUrl() const { return std::string("http://") + kFarAddr + "/generate_204"; }
  // The peer's log so far.
  std::string peerLog() const;
  // Ends the entry server: the fallback channel stops working.
  void stopPeer();
  // Drops the client's TCP to the entry server's plain port: the plain path stops working.
  bool blockPlainPort() const;
  // Packets from the client's uplink: to the entry server's TCP port, to its alternative port,
  // and anything else.
  long entryPackets() const { return lab_.counter("entry", "fbcount"); }
  long altPackets() const { return lab_.counter("alt", "fbcount"); }
  long strayPackets() const { return lab_.counter("stray", "fbcount"); }

 private:
  bool spawn(const std::string& name, const std::string& command);

  const Lab& lab_;
  std::string dir_;
  std::string publicKey_, otherPublicKey_, userId_;
  std::vector<int> pids_;
  int peerPid_ = -1;
  std::string why_;
};

}  // namespace lab
