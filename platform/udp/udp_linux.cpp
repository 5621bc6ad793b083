#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/net/socket_mark.h"
#include "platform/net/sockets.h"
#include "platform/udp/segment_run.h"
#include "platform/udp/udp.h"

namespace platform {
namespace {

base::Error errnoError(std::string_view what) {
  return base::wrap(what, base::systemError(errno));
}

// Room for what the system reports on receive or what a send asks: the local address and the
// segment size.
constexpr size_t kControl = CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(int));
struct alignas(cmsghdr) Control {
  char bytes[kControl];
};

bool linkLocal(const Addr& a) {
  return a.v6 && a.bytes[0] == 0xfe && (a.bytes[1] & 0xc0) == 0x80;
}

// The local address and segment size the system attached to a received datagram.
void readControl(msghdr& h, Datagram& d) {
  d.path.local = {};
  d.segment = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&h); c; c = CMSG_NXTHDR(&h, c)) {
    if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_PKTINFO) {
      in6_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      Addr a{true, {}};
      std::memcpy(a.bytes.data(), &info.ipi6_addr, 16);
      d.path.local = {a.unmapped(), info.ipi6_ifindex, true};
    } else if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
      in_pktinfo info;
      std::memcpy(&info, CMSG_DATA(c), sizeof info);
      Addr a{false, {}};
      std::memcpy(a.bytes.data(), &info.ipi_addr, 4);
      d.path.local = {a, static_cast<uint32_t>(info.ipi_ifindex), true};
    } else if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
      int size;
      std::memcpy(&size, CMSG_DATA(c), sizeof size);
      if (size > 0 && static_cast<size_t>(size) < d.size) d.segment = static_cast<size_t>(size);
    }
  }
}

// Appends control messages to a send's buffer.
class ControlWriter {
 public:
  explicit ControlWriter(Control& buf) : buf_(buf) { std::memset(buf.bytes, 0, sizeof buf.bytes); }
  template <typename T>
  void put(int level, int type, const T& value) {
    auto* c = reinterpret_cast<cmsghdr*>(buf_.bytes + used_);
    c->cmsg_level = level;
    c->cmsg_type = type;
    c->cmsg_len = CMSG_LEN(sizeof value);
    std::memcpy(CMSG_DATA(c), &value, sizeof value);
    used_ += CMSG_SPACE(sizeof value);
  }
  size_t used() const { return used_; }

 private:
  Control& buf_;
  size_t used_ = 0;
};

// Asks for the source `local` and, when `segment` is not 0, segmentation into datagrams of that
// size. Returns the control length used.
size_t writeControl(Control& buf, const LocalAddr& local, bool v6Socket, size_t segment) {
  ControlWriter w(buf);
  if (local.known && v6Socket) {
    // An IPv4 source on the dual-stack socket goes in its mapped form.
    in6_pktinfo info{};
    if (local.addr.v6) {
      std::memcpy(&info.ipi6_addr, local.addr.bytes.data(), 16);
    } else {
      info.ipi6_addr.s6_addr[10] = info.ipi6_addr.s6_addr[11] = 0xff;
      std::memcpy(&info.ipi6_addr.s6_addr[12], local.addr.bytes.data(), 4);
    }
    // Only a link-local source needs its interface; others follow the routes as they change.
    if (linkLocal(local.addr)) info.ipi6_ifindex = local.ifindex;
    w.put(IPPROTO_IPV6, IPV6_PKTINFO, info);
  } else if (local.known && !local.addr.v6) {
    in_pktinfo info{};
    std::memcpy(&info.ipi_spec_dst, local.addr.bytes.data(), 4);
    w.put(IPPROTO_IP, IP_PKTINFO, info);
  }
  if (segment) w.put(SOL_UDP, UDP_SEGMENT, static_cast<uint16_t>(segment));
  return w.used();
}

// Errors that end one datagram (or run), not the socket.
bool dropsOne(int err) {
  return err == EAGAIN || err == ENOBUFS || err == ENETUNREACH || err == EHOSTUNREACH ||
         err == EINVAL || err == EAFNOSUPPORT || err == ECONNREFUSED || err == EPERM ||
         err == EIO || err == EMSGSIZE || err == EADDRNOTAVAIL;
}

class LinuxUdp final : public UdpSocket {
 public:
  LinuxUdp(int fd, bool v6, uint16_t port) : fd_(fd), v6_(v6), port_(port) {}
  ~LinuxUdp() override { ::close(fd_); }
  uint16_t port() const override { return port_; }
  void setPort(uint16_t port) { port_ = port; }
  void enableSegmentation(bool on) { segmentation_ = on; }

  base::Result<size_t> receive(std::span<Datagram> out, std::chrono::milliseconds wait) override {
    size_t max = std::min(out.size(), kUdpBatch);
    mmsghdr msgs[kUdpBatch];
    iovec iov[kUdpBatch];
    sockaddr_storage names[kUdpBatch];
    Control control[kUdpBatch];
    for (size_t i = 0; i < max; ++i) {
      iov[i] = {out[i].data, out[i].size};
      msgs[i] = {};
      msgs[i].msg_hdr.msg_name = &names[i];
      msgs[i].msg_hdr.msg_namelen = sizeof names[i];
      msgs[i].msg_hdr.msg_iov = &iov[i];
      msgs[i].msg_hdr.msg_iovlen = 1;
      msgs[i].msg_hdr.msg_control = control[i].bytes;
      msgs[i].msg_hdr.msg_controllen = sizeof control[i].bytes;
    }
    while (true) {
      int n = ::recvmmsg(fd_, msgs, static_cast<unsigned>(max), MSG_DONTWAIT, nullptr);
      if (n > 0) {
        for (int i = 0; i < n; ++i) {
          out[i].size = msgs[i].msg_len;
          out[i].path.peer = fromSockaddr(names[i]);
          readControl(msgs[i].msg_hdr, out[i]);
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
      mmsghdr msgs[kUdpBatch];
      iovec iov[kUdpBatch];
      sockaddr_storage names[kUdpBatch];
      Control control[kUdpBatch];
      size_t runs[kUdpBatch];
      size_t count = 0, taken = 0;
      bool segment = segmentation_.load(std::memory_order_relaxed);
      while (count < kUdpBatch && taken < batch.size()) {
        size_t run = segment ? segmentRun(batch.subspan(taken)) : 1;
        // One message's iovecs are the run's datagrams; they share the array below.
        if (taken + run > kUdpBatch) break;
        fill(msgs[count], batch.subspan(taken, run), iov + taken, names[count], control[count]);
        runs[count++] = run;
        taken += run;
      }
      size_t done = 0, first = 0;
      while (done < count) {
        int n = ::sendmmsg(fd_, msgs + done, static_cast<unsigned>(count - done), 0);
        if (n > 0) {
          for (int i = 0; i < n; ++i) first += runs[done++];
          continue;
        }
        if (errno == EINTR) continue;
        if (!dropsOne(errno)) return base::fail(errnoError("отправка UDP"));
        retry(batch.subspan(first, runs[done]), errno);
        first += runs[done++];
      }
      batch = batch.subspan(taken);
    }
    return {};
  }

 private:
  void fill(mmsghdr& m, std::span<const Datagram> run, iovec* iov, sockaddr_storage& name,
            Control& control) const {
    for (size_t i = 0; i < run.size(); ++i) iov[i] = {run[i].data, run[i].size};
    m = {};
    m.msg_hdr.msg_name = &name;
    m.msg_hdr.msg_namelen = static_cast<socklen_t>(toSockaddr(run[0].path.peer, v6_, name));
    m.msg_hdr.msg_iov = iov;
    m.msg_hdr.msg_iovlen = run.size();
    size_t used = writeControl(control, run[0].path.local, v6_, run.size() > 1 ? run[0].size : 0);
    m.msg_hdr.msg_control = used ? control.bytes : nullptr;
    m.msg_hdr.msg_controllen = used;
  }

  // A message the system refused with `err`: a segmented run goes again datagram by datagram,
  // and a source address that is no longer ours gives way to the one the system picks.
  void retry(std::span<const Datagram> run, int err) {
    if (err == EIO && run.size() > 1) segmentation_ = false;  // the route cannot segment
    bool segmentIssue = run.size() > 1 && (err == EIO || err == EINVAL || err == EMSGSIZE);
    // The route lookup from an address no longer ours fails as unreachable or invalid.
    bool localIssue =
        run[0].path.local.known && (err == EINVAL || err == EADDRNOTAVAIL || err == ENETUNREACH);
    if (!segmentIssue && !localIssue) return;
    for (const Datagram& d : run) {
      if (sendSingle(d, d.path.local) < 0 && localIssue) sendSingle(d, LocalAddr{});
    }
  }

  ssize_t sendSingle(const Datagram& d, const LocalAddr& local) {
    Datagram copy = d;
    copy.path.local = local;
    mmsghdr m;
    iovec iov;
    sockaddr_storage name;
    Control control;
    fill(m, std::span(&copy, 1), &iov, name, control);
    ssize_t r;
    do r = ::sendmsg(fd_, &m.msg_hdr, 0);
    while (r < 0 && errno == EINTR);
    return r;
  }

  int fd_;
  bool v6_;
  uint16_t port_;
  std::atomic<bool> segmentation_{false};
};

void setBuffers(int fd) {
  int size = 8 << 20;
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) < 0)
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) < 0)
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Asks for the local address of each datagram received and for coalesced datagrams, and says
// whether the system segments what we send. A kernel without a feature just goes without.
bool setOffloads(int fd, bool v6) {
  int on = 1;
  // The dual-stack socket reports IPv4 arrivals in the IPv6 form too.
  if (v6)
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
  else
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on);
  int off = 0;
  return ::setsockopt(fd, SOL_UDP, UDP_SEGMENT, &off, sizeof off) == 0;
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
  sock->enableSegmentation(setOffloads(fd, v6));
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
