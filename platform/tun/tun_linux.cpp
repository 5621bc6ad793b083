/*
 * Implements the Linux TUN adapter over /dev/net/tun. openTun creates or attaches to the
 * interface, optionally with a virtio-net header in front of each packet, then sets the MTU,
 * brings the interface up and records its ifindex. With the header on, readSegments turns each
 * header into an Offload for SegmentCutter, and writeMerged builds a header from a merged
 * segment's Offload. read works only without the header. The descriptor is non-blocking: reads
 * drain the queue and poll only when it is empty, and writes drop packets when the queue is full.
 */
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tun/packet_fields.h"
#include "platform/tun/tun.h"

// Newer than some systems' headers; the kernel's values.
#ifndef TUN_F_USO4
#define TUN_F_USO4 0x20
#define TUN_F_USO6 0x40
#endif

namespace platform {
namespace {

// The virtio-net header in front of each packet with IFF_VNET_HDR, as linux/virtio_net.h lays it
// out (that header does not compile as C++), in the machine's byte order.
struct VnetHeader {
  uint8_t flags;
  uint8_t gsoType;
  uint16_t hdrLen;
  uint16_t gsoSize;
  uint16_t csumStart;
  uint16_t csumOffset;
};
// The ten bytes must match the kernel's layout exactly, because readv and writev place the header
// by its size.
static_assert(sizeof(VnetHeader) == 10);
constexpr uint8_t kNeedsChecksum = 1;
// The ECN bit is or-ed onto a GSO type, so offloadOf masks it off before matching.
constexpr uint8_t kGsoTcp4 = 1, kGsoTcp6 = 4, kGsoUdp = 5, kGsoEcn = 0x80;

base::Error errnoError(std::string_view what) {
  return base::wrap(what, base::systemError(errno));
}

// An ioctl on the interface through a throw-away datagram socket.
bool ifaceIoctl(unsigned long request, ifreq& ifr) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool ok = ::ioctl(s, request, &ifr) == 0;
  // errno is saved across close so that the caller's errnoError reports the ioctl's failure.
  int saved = errno;
  ::close(s);
  errno = saved;
  return ok;
}

Offload offloadOf(const VnetHeader& h) {
  Offload o;
  // An unknown GSO type leaves segments at none, so the packet is handled as a single packet.
  switch (h.gsoType & ~kGsoEcn) {
    case kGsoTcp4:
      o.segments = Offload::Segments::tcp4;
      break;
    case kGsoTcp6:
      o.segments = Offload::Segments::tcp6;
      break;
    case kGsoUdp:
      o.segments = Offload::Segments::udp;
      break;
    default:
      break;
  }
  o.checksumPending = h.flags & kNeedsChecksum;
  o.segmentSize = h.gsoSize;
  o.checksumStart = h.csumStart;
  o.checksumOffset = h.csumOffset;
  return o;
}

class LinuxTun final : public TunAdapter {
 public:
  LinuxTun(int fd, std::string name, int mtu, bool vnet)
      : fd_(fd), name_(std::move(name)), mtu_(mtu), vnet_(vnet) {}
  // Destruction closes the descriptor, and close() sets it to -1 so that a second call does
  // nothing.
  ~LinuxTun() override { close(); }

  void setIndex(Luid index) { index_ = index; }
  Luid luid() const override { return index_; }
  std::string name() const override { return name_; }
  int mtu() const override { return mtu_; }
  bool offloads() const override { return vnet_; }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  base::Result<size_t> read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes,
                            std::chrono::milliseconds wait) override {
    // With the header on, every packet carries it, so a plain read is refused.
    if (vnet_) return base::fail("адаптер передаёт сегменты: readSegments");
    return readEach(bufs.size(), wait, [&](size_t i) {
      ssize_t got = ::read(fd_, bufs[i].data(), bufs[i].size());
      if (got > 0) sizes[i] = static_cast<size_t>(got);
      return got;
    });
  }

  base::Result<size_t> readSegments(std::span<const std::span<uint8_t>> bufs,
                                    std::span<size_t> sizes, std::span<Offload> offloads,
                                    std::chrono::milliseconds wait) override {
    if (!vnet_) return TunAdapter::readSegments(bufs, sizes, offloads, wait);
    return readEach(bufs.size(), wait, [&](size_t i) -> ssize_t {
      VnetHeader h;
      iovec iov[2] = {{&h, sizeof h}, {bufs[i].data(), bufs[i].size()}};
      ssize_t got = ::readv(fd_, iov, 2);
      if (got < 0) return got;
      // A read of the header alone is skipped, because readEach treats 0 as a packet to pass over
      // without counting it.
      if (static_cast<size_t>(got) <= sizeof h) return 0;  // nothing behind the header
      sizes[i] = static_cast<size_t>(got) - sizeof h;
      offloads[i] = offloadOf(h);
      return got;
    });
  }

  base::Status write(std::span<const uint8_t> packet) override {
    std::span<const uint8_t> one[1] = {packet};
    // writeParts puts a zeroed header in front when the header is on, which means no segmentation
    // and no pending checksum.
    return writeParts(one, VnetHeader{});
  }

  base::Status writeMerged(std::span<const std::span<const uint8_t>> pieces,
                           const Offload& merged) override {
    if (!vnet_) return TunAdapter::writeMerged(pieces, merged);
    VnetHeader h{};
    h.flags = kNeedsChecksum;
    h.gsoType = merged.segments == Offload::Segments::tcp6 ? kGsoTcp6 : kGsoTcp4;
    // hdrLen is the transport header's start plus the TCP header's length, which covers all the
    // headers. For example, 20 + 32 = 52.
    h.hdrLen = static_cast<uint16_t>(merged.checksumStart +
                                     tcpHeaderSize(pieces[0], merged.checksumStart));
    h.gsoSize = merged.segmentSize;
    h.csumStart = merged.checksumStart;
    h.csumOffset = merged.checksumOffset;
    return writeParts(pieces, h);
  }

 private:
  // Calls readOne(i) for i = 0, 1, ... while packets are queued, waiting at most `wait` for the
  // first; readOne returns what read(2) does, 0 for a packet to skip.
  template <typename ReadOne>
  base::Result<size_t> readEach(size_t capacity, std::chrono::milliseconds wait, ReadOne readOne) {
    size_t n = 0;
    while (n < capacity) {
      ssize_t got = readOne(n);
      if (got > 0) {
        ++n;
        continue;
      }
      if (got == 0) continue;
      if (errno == EINTR) continue;
      if (errno != EAGAIN) return base::fail(errnoError("чтение из адаптера"));
      // Once some packets have been read, an empty queue ends the batch instead of waiting.
      if (n > 0) break;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r == 0) break;
      if (r < 0 && errno != EINTR) return base::fail(errnoError("ожидание адаптера"));
      // Only the first poll waits. If the queue is empty again and nothing has been read, the
      // zero-timeout poll ends the call with 0.
      wait = std::chrono::milliseconds(0);
    }
    return n;
  }

  base::Status writeParts(std::span<const std::span<const uint8_t>> parts, VnetHeader h) {
    constexpr size_t kMaxParts = 128;
    // One slot is kept for the virtio-net header, so at most 127 parts fit.
    if (parts.size() + 1 > kMaxParts) return base::fail("слишком много частей пакета");
    iovec iov[kMaxParts];
    size_t n = 0;
    if (vnet_) iov[n++] = {&h, sizeof h};
    for (auto part : parts) iov[n++] = {const_cast<uint8_t*>(part.data()), part.size()};
    while (::writev(fd_, iov, static_cast<int>(n)) < 0) {
      if (errno == EINTR) continue;
      // A full queue drops the packet, as a congested link would.
      if (errno == EAGAIN || errno == ENOBUFS) return {};
      return base::fail(errnoError("запись в адаптер"));
    }
    return {};
  }

  int fd_;
  std::string name_;
  int mtu_;
  bool vnet_;
  Luid index_ = 0;
};

// Asks the kernel for large segments and unfinished checksums; true when it hands them over.
bool setOffloads(int fd) {
  // Checksum and TCP segmentation offloads are required. UDP segmentation is asked for first and
  // left out if the kernel refuses those flags.
  unsigned base = TUN_F_CSUM | TUN_F_TSO4 | TUN_F_TSO6 | TUN_F_TSO_ECN;
  return ::ioctl(fd, TUNSETOFFLOAD, base | TUN_F_USO4 | TUN_F_USO6) == 0 ||
         ::ioctl(fd, TUNSETOFFLOAD, base) == 0;
}

}  // namespace

base::Result<std::unique_ptr<TunAdapter>> openTun(std::string_view name,
                                                  const TunOptions& options) {
  int mtu = options.mtu > 0 ? options.mtu : kDefaultMtu;
  // IFNAMSIZ includes the terminating zero, so a name must be shorter than it.
  if (name.empty() || name.size() >= IFNAMSIZ) return base::fail("неверное имя адаптера");
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::fail(errnoError("/dev/net/tun"));
  ifreq ifr{};
  // ifr is zero-initialised, so the copied name stays terminated.
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI | (options.offloads ? IFF_VNET_HDR : 0);
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    auto e = errnoError("создание адаптера");
    ::close(fd);
    return base::fail(e);
  }
  // Without the kernel's offloads the header would only cost a copy, so the adapter goes
  // without it then.
  bool vnet = options.offloads && setOffloads(fd);
  // When offloads were asked for but refused, the adapter is reopened without the header. The
  // retry's options ask for no offloads, so it cannot retry again.
  if (options.offloads && !vnet) {
    ::close(fd);
    return openTun(name, TunOptions{.mtu = options.mtu, .openExisting = options.openExisting});
  }
  // The adapter owns the descriptor from here, so every failure below closes it.
  auto tun = std::make_unique<LinuxTun>(fd, std::string(name), mtu, vnet);
  ifr.ifr_mtu = mtu;
  if (!ifaceIoctl(SIOCSIFMTU, ifr)) return base::fail(errnoError("MTU адаптера"));
  // The flags are read first so that setting IFF_UP keeps the others.
  if (!ifaceIoctl(SIOCGIFFLAGS, ifr)) return base::fail(errnoError("флаги адаптера"));
  ifr.ifr_flags |= IFF_UP;
  if (!ifaceIoctl(SIOCSIFFLAGS, ifr)) return base::fail(errnoError("включение адаптера"));
  if (!ifaceIoctl(SIOCGIFINDEX, ifr)) return base::fail(errnoError("индекс адаптера"));
  tun->setIndex(static_cast<Luid>(ifr.ifr_ifindex));
  return tun;
}

}  // namespace platform
