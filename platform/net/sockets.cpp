/*
 * Converts between Endpoint and the system socket address structures, and starts Winsock. For an
 * IPv6 socket, toSockaddr writes an IPv4 endpoint as an IPv4-mapped address so one dual-stack
 * socket can reach both families. fromSockaddr undoes that mapping.
 */
#include "platform/net/sockets.h"

#include <cstring>
#include <mutex>

namespace platform {

int toSockaddr(const Endpoint& e, bool v6Socket, sockaddr_storage& ss) {
  std::memset(&ss, 0, sizeof ss);
  if (!v6Socket) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(e.port);
    std::memcpy(&sin->sin_addr, e.addr.bytes.data(), 4);
    return sizeof(sockaddr_in);
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(e.port);
  if (e.addr.v6) {
    std::memcpy(&sin6->sin6_addr, e.addr.bytes.data(), 16);
  } else {
    auto* b = reinterpret_cast<uint8_t*>(&sin6->sin6_addr);
    b[10] = 0xff;
    b[11] = 0xff;
    std::memcpy(b + 12, e.addr.bytes.data(), 4);
  }
  return sizeof(sockaddr_in6);
}

// Any family other than AF_INET is read as sockaddr_in6, so callers pass only IPv4 or IPv6
// addresses.
Endpoint fromSockaddr(const sockaddr_storage& ss) {
  Endpoint e;
  if (ss.ss_family == AF_INET) {
    auto* sin = reinterpret_cast<const sockaddr_in*>(&ss);
    std::memcpy(e.addr.bytes.data(), &sin->sin_addr, 4);
    e.port = ntohs(sin->sin_port);
    return e;
  }
  auto* sin6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  e.addr.v6 = true;
  std::memcpy(e.addr.bytes.data(), &sin6->sin6_addr, 16);
  e.addr = e.addr.unmapped();
  e.port = ntohs(sin6->sin6_port);
  return e;
}

bool startSockets() {
#ifdef _WIN32
  // call_once makes concurrent first callers wait for the single WSAStartup. A failure leaves ok
  // false for good.
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] {
    WSADATA data;
    ok = ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  });
  return ok;
#else
  return true;
#endif
}

}  // namespace platform
