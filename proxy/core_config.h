// The proxy core's configuration in memory: one TUN inbound carried by one VLESS outbound.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace proxy {

// The dispatcher and the inbound and outbound managers are always present with their defaults:
// they take no settings, so they have no field here.

enum class LogLevel { debug, info, warning, error };

struct Logging {
  bool accessLog = false;
  bool errorLog = false;  // no output at all; the level applies once it is on
  LogLevel level = LogLevel::warning;
};

enum class SniffedProtocol { http, tls, quic };

struct Sniffing {
  bool enabled = true;
  std::vector<SniffedProtocol> protocols{SniffedProtocol::http, SniffedProtocol::tls,
                                         SniffedProtocol::quic};
  // A sniffed name is for routing only: the connection keeps its IP destination.
  bool routeOnly = true;
};

struct TunInbound {
  std::string tag = "tun";
  std::string adapterName;
  int64_t mtu = 0;
  Sniffing sniffing;
};

enum class Encryption { none };
enum class Flow { none, vision };  // vision is "xtls-rprx-vision"

struct VlessUser {
  std::string id;  // a UUID in text form
  Encryption encryption = Encryption::none;
  Flow flow = Flow::none;
};

enum class TransportKind { tcp, xhttp };  // xhttp is "splithttp"
enum class XhttpMode { automatic };       // "auto"

struct Transport {
  TransportKind kind = TransportKind::tcp;
  // XHTTP only.
  std::string path;
  XhttpMode mode = XhttpMode::automatic;
};

enum class Fingerprint { chrome };

struct Reality {
  Fingerprint fingerprint = Fingerprint::chrome;
  std::string serverName;
  std::array<uint8_t, 32> publicKey{};
  std::array<uint8_t, 8> shortId{};
  std::string spiderPath = "/";
  std::array<int64_t, 10> spiderParameters{};
};

struct VlessOutbound {
  std::string tag = "fb";
  std::string address;  // an IP literal
  uint16_t port = 0;
  VlessUser user;
  Transport transport;
  Reality reality;
};

// No routing rules and no DNS settings of its own.
struct CoreConfig {
  Logging logging;
  TunInbound inbound;
  VlessOutbound outbound;
};

}  // namespace proxy
