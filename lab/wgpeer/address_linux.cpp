/*
 * Assigns an IPv4 or IPv6 address with its prefix length to a named Linux interface through socket
 * ioctls. Each ioctl runs on a short-lived datagram socket of the address's family.
 */
#include "lab/wgpeer/address_linux.h"

#include <arpa/inet.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace lab {
namespace {

// Opens a throwaway socket only to have something to issue the ioctl on, and closes it on both
// success and failure.
base::Status ioctlOn(int family, unsigned long request, void* arg) {
  int s = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return base::fail(base::wrap("адрес адаптера", base::systemError(errno)));
  int r = ::ioctl(s, request, arg);
  // errno is saved before close(), which may overwrite it, so the reported error is the ioctl's
  // own.
  int saved = errno;
  ::close(s);
  if (r < 0) return base::fail(base::wrap("адрес адаптера", base::systemError(saved)));
  return {};
}

}  // namespace

base::Status addAddress(std::string_view ifname, const platform::Prefix& prefix) {
  // Names of IFNAMSIZ bytes or more are refused, because ifr_name needs room for the terminating
  // NUL. The zeroed ifreq supplies that NUL after the memcpy.
  if (ifname.size() >= IFNAMSIZ) return base::fail("неверное имя адаптера");
  if (!prefix.addr.v6) {
    ifreq ifr{};
    std::memcpy(ifr.ifr_name, ifname.data(), ifname.size());
    auto* sin = reinterpret_cast<sockaddr_in*>(&ifr.ifr_addr);
    sin->sin_family = AF_INET;
    std::memcpy(&sin->sin_addr, prefix.addr.bytes.data(), 4);
    // The address must be set before the netmask. The same ifreq is then reused with only sin_addr
    // overwritten by the mask.
    if (auto st = ioctlOn(AF_INET, SIOCSIFADDR, &ifr); !st) return st;
    // Zero bits is special-cased because shifting a 32-bit value by 32 is undefined. For bits =
    // 24: ~0 << 8 = 0xFFFFFF00, and htonl puts it in network order as 255.255.255.0.
    uint32_t mask = prefix.bits == 0 ? 0 : htonl(~uint32_t(0) << (32 - prefix.bits));
    std::memcpy(&sin->sin_addr, &mask, 4);
    return ioctlOn(AF_INET, SIOCSIFNETMASK, &ifr);
  }
  in6_ifreq req{};
  std::memcpy(&req.ifr6_addr, prefix.addr.bytes.data(), 16);
  req.ifr6_prefixlen = static_cast<uint32_t>(prefix.bits);
  // IPv6 addresses are set by interface index rather than by name. if_nametoindex returns 0 with
  // errno set when the name is unknown.
  req.ifr6_ifindex = static_cast<int>(::if_nametoindex(std::string(ifname).c_str()));
  if (req.ifr6_ifindex == 0)
    return base::fail(base::wrap("адрес адаптера", base::systemError(errno)));
  return ioctlOn(AF_INET6, SIOCSIFADDR, &req);
}

}  // namespace lab
