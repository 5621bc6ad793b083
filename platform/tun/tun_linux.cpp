#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/tun/tun.h"

namespace platform {
namespace {

base::Error errnoError(std::string_view what) {
  return base::wrap(what, base::systemError(errno));
}

// An ioctl on the interface through a throw-away datagram socket.
bool ifaceIoctl(unsigned long request, ifreq& ifr) {
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  bool ok = ::ioctl(s, request, &ifr) == 0;
  int saved = errno;
  ::close(s);
  errno = saved;
  return ok;
}

class LinuxTun final : public TunAdapter {
 public:
  LinuxTun(int fd, std::string name, int mtu, Luid index)
      : fd_(fd), name_(std::move(name)), mtu_(mtu), index_(index) {}
  ~LinuxTun() override { close(); }

  void setIndex(Luid index) { index_ = index; }
  Luid luid() const override { return index_; }
  std::string name() const override { return name_; }
  int mtu() const override { return mtu_; }
  void close() override {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  base::Result<size_t> read(std::span<const std::span<uint8_t>> bufs, std::span<size_t> sizes,
                            std::chrono::milliseconds wait) override {
    size_t n = 0;
    while (n < bufs.size()) {
      ssize_t got = ::read(fd_, bufs[n].data(), bufs[n].size());
      if (got > 0) {
        sizes[n++] = static_cast<size_t>(got);
        continue;
      }
      if (got < 0 && errno == EINTR) continue;
      if (got < 0 && errno != EAGAIN) return base::fail(errnoError("чтение из адаптера"));
      if (n > 0) break;
      pollfd p{fd_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(wait.count()));
      if (r == 0) break;
      if (r < 0 && errno != EINTR) return base::fail(errnoError("ожидание адаптера"));
      wait = std::chrono::milliseconds(0);
    }
    return n;
  }

  base::Status write(std::span<const uint8_t> packet) override {
    while (::write(fd_, packet.data(), packet.size()) < 0) {
      if (errno == EINTR) continue;
      // A full queue drops the packet, as a congested link would.
      if (errno == EAGAIN || errno == ENOBUFS) return {};
      return base::fail(errnoError("запись в адаптер"));
    }
    return {};
  }

 private:
  int fd_;
  std::string name_;
  int mtu_;
  Luid index_;
};

}  // namespace

base::Result<std::unique_ptr<TunAdapter>> openTun(std::string_view name,
                                                  const TunOptions& options) {
  int mtu = options.mtu > 0 ? options.mtu : kDefaultMtu;
  if (name.empty() || name.size() >= IFNAMSIZ) return base::fail("неверное имя адаптера");
  int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::fail(errnoError("/dev/net/tun"));
  ifreq ifr{};
  std::memcpy(ifr.ifr_name, name.data(), name.size());
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (::ioctl(fd, TUNSETIFF, &ifr) < 0) {
    auto e = errnoError("создание адаптера");
    ::close(fd);
    return base::fail(e);
  }
  // The adapter owns the descriptor from here, so every failure below closes it.
  auto tun = std::make_unique<LinuxTun>(fd, std::string(name), mtu, 0);
  ifr.ifr_mtu = mtu;
  if (!ifaceIoctl(SIOCSIFMTU, ifr)) return base::fail(errnoError("MTU адаптера"));
  if (!ifaceIoctl(SIOCGIFFLAGS, ifr)) return base::fail(errnoError("флаги адаптера"));
  ifr.ifr_flags |= IFF_UP;
  if (!ifaceIoctl(SIOCSIFFLAGS, ifr)) return base::fail(errnoError("включение адаптера"));
  if (!ifaceIoctl(SIOCGIFINDEX, ifr)) return base::fail(errnoError("индекс адаптера"));
  tun->setIndex(static_cast<Luid>(ifr.ifr_ifindex));
  return tun;
}

}  // namespace platform
