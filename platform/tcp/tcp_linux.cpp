/*
 * Linux TCP streams and listeners over blocking sockets. Each object keeps its descriptor until
 * destruction. close() only sets an atomic flag and shuts the socket down, which makes a thread
 * blocked in recv, send or accept4 return; the flag then turns that result into a failure.
 * connectTcp connects non-blocking so it can wait with a timeout, then makes the socket blocking
 * again before handing it out.
 */
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/net/socket_mark.h"
#include "platform/net/sockets.h"
#include "platform/tcp/tcp.h"

namespace platform {
namespace {

// The default argument is read at each call, so errno is captured from the failing call before
// anything else runs.
base::Error errnoError(std::string_view what, int code = errno) {
  return base::wrap(what, base::systemError(code));
}

// The descriptor stays open until destruction, so a thread still inside read() or write() never
// meets a number the system has handed to another socket; close() only shuts the connection.
class LinuxTcp final : public base::Stream {
 public:
  explicit LinuxTcp(int fd) : fd_(fd) {}
  ~LinuxTcp() override { ::close(fd_); }

  base::Result<size_t> read(std::span<uint8_t> buf) override {
    while (true) {
      ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
      // The flag is checked after recv because close() on another thread makes recv return 0 or an
      // error. Either way the caller gets a closed-connection failure rather than an end of
      // stream.
      if (closed_) return base::fail("соединение закрыто");
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return base::fail(errnoError("приём TCP"));
    }
  }

  base::Status write(std::span<const uint8_t> data) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL turns a write to a vanished peer into an EPIPE error instead of a SIGPIPE
      // that would end the process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (closed_) return base::fail("соединение закрыто");
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(errnoError("отправка TCP"));
      }
      // send may take only part of the data; the loop goes on with the rest.
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  // Ends only the sending half: the peer reads an end of stream while this side can still read its
  // answer.
  void shutdownWrite() override { ::shutdown(fd_, SHUT_WR); }

  void close() override {
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  std::atomic<bool> closed_{false};
};

class LinuxListener final : public TcpListener {
 public:
  LinuxListener(int fd, uint16_t port) : fd_(fd), port_(port) {}
  ~LinuxListener() override { ::close(fd_); }
  uint16_t port() const override { return port_; }
  void setPort(uint16_t port) { port_ = port; }

  base::Result<std::unique_ptr<base::Stream>> accept() override {
    while (true) {
      int fd = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // A connection accepted in the same moment as close() is closed rather than handed out.
      if (closed_) {
        if (fd >= 0) ::close(fd);
        return base::fail("приём соединений остановлен");
      }
      if (fd >= 0) return std::unique_ptr<base::Stream>(std::make_unique<LinuxTcp>(fd));
      // ECONNABORTED means a client gave up before it was accepted, so waiting goes on for the
      // next one.
      if (errno != EINTR && errno != ECONNABORTED)
        return base::fail(errnoError("приём соединения"));
    }
  }

  void close() override {
    closed_ = true;
    ::shutdown(fd_, SHUT_RDWR);
  }

 private:
  int fd_;
  uint16_t port_;
  std::atomic<bool> closed_{false};
};

void setNoDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

}  // namespace

base::Result<std::unique_ptr<base::Stream>> connectTcp(const Endpoint& to,
                                                       std::chrono::milliseconds timeout) {
  bool v6 = to.addr.v6;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return base::fail(errnoError("сокет TCP"));
  auto conn = std::make_unique<LinuxTcp>(fd);  // closes the descriptor on every failure below
  uint32_t mark = kServiceSocketMark;
  // Without the right to mark there is no kill switch either, so the mark is not needed then.
  if (::setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof mark) < 0 && errno != EPERM)
    return base::fail(errnoError("метка сокета"));
  // Small writes go out at once instead of waiting to be coalesced.
  setNoDelay(fd);
  sockaddr_storage ss;
  auto len = static_cast<socklen_t>(toSockaddr(to, v6, ss));
  const std::string where = "соединение с " + to.text();
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0) {
    if (errno != EINPROGRESS) return base::fail(errnoError(where));
    pollfd p{fd, POLLOUT, 0};
    int r;
    do {
      // Waits up to timeout for the socket to become writable, which happens however the attempt
      // ends. An interrupted poll restarts with the full timeout.
      r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    } while (r < 0 && errno == EINTR);
    if (r == 0) return base::fail(where + ": нет ответа", base::kErrTimeout);
    if (r < 0) return base::fail(errnoError(where));
    int err = 0;
    socklen_t errLen = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen);
    if (err != 0) return base::fail(errnoError(where, err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return std::unique_ptr<base::Stream>(std::move(conn));
}

base::Result<std::unique_ptr<TcpListener>> listenTcp(const Endpoint& at) {
  bool v6 = at.addr.v6;
  int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return base::fail(errnoError("сокет TCP"));
  auto listener = std::make_unique<LinuxListener>(fd, at.port);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage ss;
  auto len = static_cast<socklen_t>(toSockaddr(at, v6, ss));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) < 0 || ::listen(fd, SOMAXCONN) < 0)
    return base::fail(errnoError("порт TCP " + at.text()));
  len = sizeof ss;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  // When the requested port was 0, the system picked one. getsockname reads it back so that port()
  // reports the real number.
  listener->setPort(fromSockaddr(ss).port);
  return std::unique_ptr<TcpListener>(std::move(listener));
}

}  // namespace platform
