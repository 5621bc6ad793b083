/*
 * Finds the local IPv4 address the kernel would use as the source toward a given address by
 * connecting a throwaway UDP socket and reading its bound name. A bad address, a socket failure or
 * a missing route yields nothing.
 */
#include "lab/account_server/route_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace lab {

std::optional<std::string> routeSource(const std::string& ipv4) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  if (::inet_pton(AF_INET, ipv4.c_str(), &to.sin_addr) != 1) return std::nullopt;
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // connecting a UDP socket only picks the route and the source address
  sockaddr_in from{};
  socklen_t length = sizeof from;
  // Both calls must succeed, and the socket is closed either way before the result is checked.
  const bool routed = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
                      ::getsockname(fd, reinterpret_cast<sockaddr*>(&from), &length) == 0;
  ::close(fd);
  if (!routed) return std::nullopt;
  char text[INET_ADDRSTRLEN] = {};
  if (!::inet_ntop(AF_INET, &from.sin_addr, text, sizeof text)) return std::nullopt;
  return std::string(text);
}

}  // namespace lab
