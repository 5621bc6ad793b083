/*
 * Resolves a host name to its IPv4 and IPv6 addresses on Windows. Winsock starts on the first
 * call, and a start-up failure stays for the life of the process. getaddrinfo is asked for
 * datagram entries only, so addresses are not repeated per socket type. Each address's raw bytes
 * go into an Addr, with v6 set for IPv6.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstring>
#include <string>

#include "platform/net/net.h"

namespace platform {

base::Result<std::vector<Addr>> resolveHost(std::string_view host) {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return base::fail(base::systemError(WSAGetLastError()));
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  if (int e = getaddrinfo(std::string(host).c_str(), nullptr, &hints, &res); e != 0)
    return base::fail(base::systemError(e));
  std::vector<Addr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    Addr a;
    if (ai->ai_family == AF_INET) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      a.v6 = true;
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    } else {
      continue;
    }
    out.push_back(a);
  }
  freeaddrinfo(res);
  return out;
}

}  // namespace platform
