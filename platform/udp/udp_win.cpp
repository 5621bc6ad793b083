// The device's UDP socket on Winsock: one dual-stack socket, datagrams taken one call each; the
// system picks the source address.
#include <winsock2.h>
// after winsock2.h
#include <ws2tcpip.h>

#include <cstring>
#include <mutex>

#include "platform/net/sockets.h"
#include "platform/udp/udp.h"

namespace platform {
namespace {

// Reads the thread's last Winsock error, so it must run before any other Winsock call replaces
// that error.
base::Error wsaError(std::string_view what) {
  return base::wrap(what, base::systemError(::WSAGetLastError()));
}

// UdpSocket over one nonblocking dual-stack Winsock socket; it owns the handle and closes it on
// destruction.
class WinUdp final : public UdpSocket {
 public:
  WinUdp(SOCKET s, uint16_t port) : s_(s), port_(port) {}
  ~WinUdp() override { ::closesocket(s_); }
  uint16_t port() const override { return port_; }
  // openUdp constructs the object before binding, and port 0 lets the system choose, so the real
  // port is stored afterwards.
  void setPort(uint16_t port) { port_ = port; }

  // Waits up to `wait` for readability, then drains up to out.size() datagrams, one recvfrom each,
  // until the socket would block.
  base::Result<size_t> receive(std::span<Datagram> out, std::chrono::milliseconds wait) override {
    WSAPOLLFD p{s_, POLLRDNORM, 0};
    int r = ::WSAPoll(&p, 1, static_cast<INT>(wait.count()));
    // A timeout is zero datagrams, not an error.
    if (r == 0) return size_t(0);
    if (r < 0) return base::fail(wsaError("ожидание UDP"));
    size_t n = 0;
    while (n < out.size()) {
      sockaddr_storage from;
      int fromLen = sizeof from;
      int got = ::recvfrom(s_, reinterpret_cast<char*>(out[n].data), static_cast<int>(out[n].size),
                           0, reinterpret_cast<sockaddr*>(&from), &fromLen);
      // WSAEMSGSIZE means the datagram did not fit its slot; it is skipped and the same slot is
      // reused.
      if (got < 0) {
        int err = ::WSAGetLastError();
        // A port-unreachable answer to an earlier send is reported here; it ends nothing.
        if (err == WSAECONNRESET || err == WSAEMSGSIZE) continue;
        // Once anything has been read, a later error is left for the next call so the datagrams
        // already read are returned.
        if (err == WSAEWOULDBLOCK || n > 0) break;
        return base::fail(wsaError("приём UDP"));
      }
      out[n].size = static_cast<size_t>(got);
      // The local side is left empty, because recvfrom does not tell which local address the
      // datagram arrived at.
      out[n].path = {fromSockaddr(from), {}};
      out[n].segment = 0;
      ++n;
    }
    return n;
  }

  // One sendto per datagram; the path's local address is not used and send results are not
  // checked, so the call returns success regardless.
  base::Status send(std::span<const Datagram> batch) override {
    for (const Datagram& d : batch) {
      sockaddr_storage to;
      int len = toSockaddr(d.path.peer, true, to);
      ::sendto(s_, reinterpret_cast<const char*>(d.data), static_cast<int>(d.size), 0,
               reinterpret_cast<sockaddr*>(&to), len);  // a refused datagram is dropped
    }
    return {};
  }

 private:
  SOCKET s_;
  uint16_t port_;
};

}  // namespace

// IPV6_V6ONLY is turned off so the one IPv6 socket also carries IPv4 traffic as mapped addresses.
base::Result<std::unique_ptr<UdpSocket>> openUdp(uint16_t port) {
  if (!startSockets()) return base::fail("Winsock не запускается");
  SOCKET s = ::socket(AF_INET6, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return base::fail(wsaError("сокет UDP"));
  // The socket owns the handle from here, so every failure below closes it.
  auto sock = std::make_unique<WinUdp>(s, port);
  DWORD off = 0;
  ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
  // 8 << 20 is 8 MiB for both buffers; the setsockopt results are not checked.
  int size = 8 << 20;
  ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof size);
  ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, reinterpret_cast<const char*>(&size), sizeof size);
  // Nonblocking, so receive's drain loop ends on WSAEWOULDBLOCK instead of waiting.
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_port = htons(port);
  // On a bind failure the unique_ptr closes the socket as it goes out of scope.
  if (::bind(s, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0)
    return base::fail(wsaError("порт UDP " + std::to_string(port)));
  // Reads back the bound port, which differs from `port` when 0 was passed.
  sockaddr_in6 bound{};
  int len = sizeof bound;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &len);
  sock->setPort(ntohs(bound.sin6_port));
  return std::unique_ptr<UdpSocket>(std::move(sock));
}

}  // namespace platform
