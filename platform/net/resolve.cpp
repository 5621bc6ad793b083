// Name resolution over getaddrinfo, which both systems offer; only the socket library's start-up
// and the error text differ.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstring>
#include <string>

#include "platform/net/net.h"

namespace platform {
namespace {

#ifdef _WIN32
base::Status startSockets() {
  // The static is initialised only once, even with concurrent callers. WSAStartup therefore runs
  // once per process, and a failure code is kept for every later call without a retry.
  static const int error = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0 ? 0 : WSAGetLastError();
  }();
  if (error != 0) return base::fail(base::systemError(error));
  return {};
}
// On Windows the getaddrinfo codes are Winsock errors. Elsewhere they are EAI_ codes, which need
// gai_strerror rather than errno text.
base::Error resolveError(int e) {
  return base::systemError(e);
}
#else
base::Status startSockets() {
  return {};
}
base::Error resolveError(int e) {
  return base::Error(gai_strerror(e));
}
#endif

}  // namespace

base::Result<std::vector<Addr>> resolveHost(std::string_view host) {
  if (auto started = startSockets(); !started) return base::fail(started.error());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo returns each address once per socket type, which would
  // duplicate entries.
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* res = nullptr;
  // The copy into std::string supplies the terminating NUL that string_view lacks.
  if (int e = getaddrinfo(std::string(host).c_str(), nullptr, &hints, &res); e != 0)
    return base::fail(resolveError(e));
  std::vector<Addr> out;
  for (addrinfo* ai = res; ai; ai = ai->ai_next) {
    Addr a;
    if (ai->ai_family == AF_INET) {
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in*>(ai->ai_addr)->sin_addr, 4);
    } else if (ai->ai_family == AF_INET6) {
      a.v6 = true;
      std::memcpy(a.bytes.data(), &reinterpret_cast<sockaddr_in6*>(ai->ai_addr)->sin6_addr, 16);
    } else {
      // Families other than IPv4 and IPv6 are skipped, so a successful lookup can still return an
      // empty list.
      continue;
    }
    out.push_back(a);
  }
  // The address bytes were copied into out, so nothing refers to res after it is freed.
  freeaddrinfo(res);
  return out;
}

}  // namespace platform
