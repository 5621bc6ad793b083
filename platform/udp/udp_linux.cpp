#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net/socket_mark.h"
#include "platform/net/sockets.h"
#include "platform/udp/udp.h"

namespace platform {
namespace {

base::Error errnoError(std::string_view what) {
  return base::wrap(what, base::systemError(errno));
}

class LinuxUdp final : public UdpSocket {
 public:
  LinuxUdp(int fd, bool v6, uint16_t port) : fd_(fd), v6_(v6), port_(port) {}
  ~LinuxUdp() override { ::close(fd_); }
  uint16_t port() const override { return port_; }
  void setPort(uint16_t port) { port_ = port; }

  base::Result<size_t> receive(std::span<Datagram> out, std::chrono::milliseconds wait) override {
    size_t max = std::min(out.size(), kUdpBatch);
    mmsghdr msgs[kUdpBatch];
    iovec iov[kUdpBatch];
    sockaddr_storage names[kUdpBatch];
    for (size_t i = 0; i < max; ++i) {
      iov[i] = {out[i].data, out[i].size};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
    }
    while (true) {
      int n = ::recvmmsg(fd_, msgs, static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
      if (n > 0) {
        for (int i = 0; i < n; ++i) {
          out[i].size = msgs[i].msg_len;
          out[i].peer = fromSockaddr(names[i]);
        }
        return static_cast<size_t>(n);
      }
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return base::fail(errnoError("приём UDP"));
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r == 0) return size_t(0);
      if (r < 0 && errno != EINTR) return base::fail(errnoError("ожидание UDP"));
    }
  }

  base::Status send(std::span<const Datagram> batch) override {
    while (!batch.empty()) {
      size_t count = std::min(batch.size(), kUdpBatch);
      mmsghdr msgs[kUdpBatch];
      iovec iov[kUdpBatch];
      sockaddr_storage names[kUdpBatch];
      for (size_t i = 0; i < count; ++i) {
        iov[i] = {batch[i].data, batch[i].size};
        msgs[i] = {};
        msgs[i].msg_hdr.msg_name = &names[i];
        msgs[i].msg_hdr.msg_namelen =
            static_cast<socklen_t>(toSockaddr(batch[i].peer, v6_, names[i]));
        msgs[i].msg_hdr.msg_iov = &iov[i];
        msgs[i].msg_hdr.msg_iovlen = 1;
      }
      size_t done = 0;
      while (done < count) {
        int n = ::sendmmsg(fd_, msgs + done, static_cast<unsigned>(count - done), 0);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == ENOBUFS || errno == ENETUNREACH || errno == EHOSTUNREACH ||
            errno == EINVAL || errno == EAFNOSUPPORT || errno == ECONNREFUSED || errno == EPERM) {
          ++done;  // this datagram cannot go now; the others still may
          continue;
        }
        return base::fail(errnoError("отправка UDP"));
      }
      batch = batch.subspan(count);
    }
    return {};
  }

 private:
  int fd_;
  bool v6_;
  uint16_t port_;
};

void setBuffers(int fd) {
  int size = 8 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) < 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

}  // namespace

base::Result<std::unique_ptr<UdpSocket>> openUdp(uint16_t port) {
  bool v6 = true;
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    v6 = false;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) return base::fail(errnoError("сокет UDP"));
  // The socket owns the descriptor from here, so every failure below closes it.
  auto sock = std::make_unique<LinuxUdp>(fd, v6, port);
  int off = 0;
  if (v6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  uint32_t mark = platform::kServiceSocketMark;
  // Without the right to mark there is no kill switch either, so the mark is not needed then.
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) < 0 && errno != EPERM)
    return base::fail(errnoError("метка сокета"));
  setBuffers(fd);
  sockaddr_storage ss;
  Endpoint any;
  any.addr.v6 = v6;
  any.port = port;
  auto len = static_cast<socklen_t>(toSockaddr(any, v6, ss));
  if (v6) std::memset(&reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, 0, 16);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0)
    return base::fail(errnoError("порт UDP " + std::to_string(port)));
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  sock->setPort(fromSockaddr(ss).port);
  return std::unique_ptr<UdpSocket>(std::move(sock));
}

}  // namespace platform
