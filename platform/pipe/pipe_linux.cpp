// The service's channel on Linux: a Unix stream socket in the root-owned /run.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/pipe/pipe.h"
#include "platform/pipe/pipe_common.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    reset(std::exchange(o.fd_, -1));
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

base::Result<sockaddr_un> socketAddress(std::string_view name) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof addr.sun_path) {
    return base::fail("канал службы: недопустимое имя " + std::string(name));
  }
  name.copy(addr.sun_path, name.size());
  return addr;
}

// Milliseconds poll() may wait before `deadline`; -1 without one, 0 once it has passed.
int pollTimeout(std::optional<Deadline> deadline) {
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events`; a time-out error once the deadline passes.
base::Status waitReady(int fd, short events, std::optional<Deadline> deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return {};
    if (n == 0) return base::fail(pipeTimeout());
    if (errno != EINTR) return base::fail(base::lastSystemError());
  }
}

class UnixConn final : public PipeConn {
 public:
  explicit UnixConn(Fd fd) : fd_(std::move(fd)) {}

  base::Result<size_t> read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::recv(fd_.get(), buf.data(), buf.size(), 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == ECONNRESET) return 0;
      if (errno != EAGAIN && errno != EINTR) return base::fail(base::lastSystemError());
      if (auto ready = waitReady(fd_.get(), POLLIN, deadline_); !ready)
        return base::fail(ready.error());
    }
  }

  base::Status write(std::string_view data) override {
    while (!data.empty()) {
      ssize_t n = ::send(fd_.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n >= 0) {
        data.remove_prefix(static_cast<size_t>(n));
        continue;
      }
      if (errno != EAGAIN && errno != EINTR) return base::fail(base::lastSystemError());
      if (auto ready = waitReady(fd_.get(), POLLOUT, deadline_); !ready) return ready;
    }
    return {};
  }

  void setDeadline(Deadline deadline) override { deadline_ = deadline; }

  // A shut-down socket wakes its poll and reads as closed.
  void cancel() override { ::shutdown(fd_.get(), SHUT_RDWR); }

  uint32_t peerPid() override {
    auto cred = peerCred();
    return cred ? static_cast<uint32_t>(cred->pid) : 0;
  }

  base::Status serverIsSystem() override {
    if (fd_.get() < 0) return base::fail(noHandle());
    auto cred = peerCred();
    if (!cred) return base::fail(cred.error());
    if (cred->uid != 0) return base::fail(notSystemOwned());
    return {};
  }

 private:
  base::Result<ucred> peerCred() {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
      return base::fail(base::lastSystemError());
    }
    return cred;
  }

  Fd fd_;
  std::optional<Deadline> deadline_;
};

class UnixListener final : public PipeListener {
 public:
  UnixListener(Fd sock, Fd wake, std::string path, ino_t inode)
      : sock_(std::move(sock)), wake_(std::move(wake)), path_(std::move(path)), inode_(inode) {}

  // The socket file goes with the listener, unless another listener has replaced it meanwhile.
  ~UnixListener() override {
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
  }

  base::Result<std::unique_ptr<PipeConn>> accept() override {
    for (;;) {
      if (closed_) return base::fail(closedError());
      pollfd p[2] = {{sock_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return base::fail(base::lastSystemError());
      }
      if (closed_) return base::fail(closedError());
      int fd = ::accept4(sock_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) return std::make_unique<UnixConn>(Fd(fd));
      // The client may have gone between poll and accept: wait for the next one.
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) {
        return base::fail(base::lastSystemError());
      }
    }
  }

  void close() override {
    closed_ = true;
    uint64_t one = 1;
    // Wakes every poll of accept(); the counter stays readable, so later polls return at once.
    [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
  }

 private:
  static base::Error closedError() { return base::Error("канал службы закрыт"); }

  Fd sock_;
  Fd wake_;
  std::string path_;
  ino_t inode_;
  std::atomic<bool> closed_{false};
};

// True when a live listener answers on `addr`.
bool answers(const sockaddr_un& addr) {
  Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  return probe.get() >= 0 &&
         ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

// Takes the name over from a dead listener; refuses when a live one (or a non-socket) holds it.
base::Status claimName(const sockaddr_un& addr) {
  struct stat st {};
  if (::lstat(addr.sun_path, &st) != 0) {
    return errno == ENOENT ? base::Status{} : base::fail(base::lastSystemError());
  }
  if (!S_ISSOCK(st.st_mode) || answers(addr)) return base::fail(nameTaken());
  if (::unlink(addr.sun_path) != 0 && errno != ENOENT) return base::fail(base::lastSystemError());
  return {};
}

}  // namespace

std::string_view servicePipeName() {
  return "/run/veltrano.sock";
}

base::Result<std::unique_ptr<PipeListener>> listenPipe(std::string_view name) {
  auto addr = socketAddress(name);
  if (!addr) return base::fail(addr.error());
  if (auto claimed = claimName(*addr); !claimed) return base::fail(claimed.error());

  Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (sock.get() < 0) return base::fail(base::lastSystemError());
  if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0) {
    return base::fail(errno == EADDRINUSE ? nameTaken() : base::lastSystemError());
  }
  // Every local user may talk to the service; who may create the name is decided by /run itself.
  struct stat st {};
  if (::chmod(addr->sun_path, 0666) != 0 || ::lstat(addr->sun_path, &st) != 0 ||
      ::listen(sock.get(), SOMAXCONN) != 0) {
    auto err = base::lastSystemError();
    ::unlink(addr->sun_path);
    return base::fail(err);
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    auto err = base::lastSystemError();
    ::unlink(addr->sun_path);
    return base::fail(err);
  }
  return std::make_unique<UnixListener>(std::move(sock), std::move(wake), addr->sun_path,
                                        st.st_ino);
}

base::Result<std::unique_ptr<PipeConn>> dialPipe(std::string_view name,
                                                 std::chrono::milliseconds timeout) {
  auto addr = socketAddress(name);
  if (!addr) return base::fail(addr.error());
  const auto giveUp = Clock::now() + timeout;
  for (;;) {
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return base::fail(base::lastSystemError());
    if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) == 0) {
      return std::make_unique<UnixConn>(std::move(sock));
    }
    const int err = errno;
    // A stale socket file means the same as no file: the service is not listening.
    if (err == ENOENT || err == ECONNREFUSED) {
      return base::fail(base::Error(base::systemError(err).text(), base::kErrFileNotFound));
    }
    if (err != EAGAIN && err != EINTR) return base::fail(base::systemError(err));
    if (Clock::now() >= giveUp) return base::fail(pipeTimeout());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace platform
