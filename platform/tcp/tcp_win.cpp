/*
 * Windows TCP streams and listeners over Winsock that mirror the Linux ones. Sockets are opened
 * without handle inheritance. close() sets an atomic flag and ends blocked calls with shutdown and
 * CancelIoEx, while the socket stays open until destruction. connectTcp connects non-blocking so
 * select can wait with a timeout, then makes the socket blocking again.
 */
#include "platform/net/sockets.h"
// after winsock2.h
#include <windows.h>

#include <atomic>

#include "platform/tcp/tcp.h"

namespace platform {
namespace {

// The default code is read at each call, so it belongs to the Winsock call that just failed.
base::Error wsaError(std::string_view what, int code = ::WSAGetLastError()) {
  return base::wrap(what, base::systemError(code));
}

// Wakes a thread blocked in a call on `s`: Winsock's blocking calls are overlapped I/O inside,
// which CancelIoEx ends from any thread. The handle itself stays open until destruction, so that
// thread never meets a handle the system has given to another socket.
void cancelBlockedCalls(SOCKET s) {
  ::shutdown(s, SD_BOTH);
  ::CancelIoEx(reinterpret_cast<HANDLE>(s), nullptr);
}

class WinTcp final : public base::Stream {
 public:
  explicit WinTcp(SOCKET s) : s_(s) {}
  ~WinTcp() override { ::closesocket(s_); }

  base::Result<size_t> read(std::span<uint8_t> buf) override {
    // Checked before and after recv: a call after close fails at once, and a call woken by close
    // fails instead of passing on what the cancelled recv returned.
    if (closed_) return base::fail("соединение закрыто");
    // recv takes an int length. Capping at 1 GiB keeps the cast from overflowing, and a stream
    // read may return less anyway.
    int len = static_cast<int>(std::min<size_t>(buf.size(), 1 << 30));
    int n = ::recv(s_, reinterpret_cast<char*>(buf.data()), len, 0);
    if (closed_) return base::fail("соединение закрыто");
    if (n < 0) return base::fail(wsaError("приём TCP"));
    return static_cast<size_t>(n);
  }

  base::Status write(std::span<const uint8_t> data) override {
    while (!data.empty()) {
      if (closed_) return base::fail("соединение закрыто");
      // The same cap applies to send; the loop sends the remainder in further rounds.
      int len = static_cast<int>(std::min<size_t>(data.size(), 1 << 30));
      int n = ::send(s_, reinterpret_cast<const char*>(data.data()), len, 0);
      if (n < 0) return base::fail(wsaError("отправка TCP"));
      data = data.subspan(static_cast<size_t>(n));
    }
    return {};
  }

  // Ends only the sending half, so the answer can still be read.
  void shutdownWrite() override { ::shutdown(s_, SD_SEND); }

  void close() override {
    closed_ = true;
    cancelBlockedCalls(s_);
  }

 private:
  SOCKET s_;
  std::atomic<bool> closed_{false};
};

class WinListener final : public TcpListener {
 public:
  explicit WinListener(SOCKET s) : s_(s) {}
  ~WinListener() override { ::closesocket(s_); }
  uint16_t port() const override { return port_; }
  void setPort(uint16_t port) { port_ = port; }

  base::Result<std::unique_ptr<base::Stream>> accept() override {
    while (true) {
      if (closed_) return base::fail("приём соединений остановлен");
      SOCKET s = ::accept(s_, nullptr, nullptr);
      // A connection accepted in the same moment as close() is closed rather than handed out.
      if (closed_) {
        if (s != INVALID_SOCKET) ::closesocket(s);
        return base::fail("приём соединений остановлен");
      }
      if (s != INVALID_SOCKET) return std::unique_ptr<base::Stream>(std::make_unique<WinTcp>(s));
      // WSAECONNRESET means a client dropped its connection before accept took it, so waiting goes
      // on.
      if (::WSAGetLastError() != WSAECONNRESET) return base::fail(wsaError("приём соединения"));
    }
  }

  void close() override {
    closed_ = true;
    cancelBlockedCalls(s_);
  }

 private:
  SOCKET s_;
  uint16_t port_ = 0;
  std::atomic<bool> closed_{false};
};

SOCKET openSocket(bool v6) {
  // WSA_FLAG_NO_HANDLE_INHERIT keeps the socket out of programs the service starts.
  return ::WSASocketW(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                      WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

}  // namespace

base::Result<std::unique_ptr<base::Stream>> connectTcp(const Endpoint& to,
                                                       std::chrono::milliseconds timeout) {
  if (!startSockets()) return base::fail("Winsock не запускается");
  SOCKET s = openSocket(to.addr.v6);
  if (s == INVALID_SOCKET) return base::fail(wsaError("сокет TCP"));
  auto conn = std::make_unique<WinTcp>(s);  // closes the socket on every failure below
  BOOL on = TRUE;
  ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  u_long nonblocking = 1;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  sockaddr_storage ss;
  int len = toSockaddr(to, to.addr.v6, ss);
  const std::string where = "соединение с " + to.text();
  if (::connect(s, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    if (::WSAGetLastError() != WSAEWOULDBLOCK) return base::fail(wsaError(where));
    // select, not WSAPoll: older WSAPoll never reports a refused connection
    fd_set writable, failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    // Splits milliseconds into seconds and microseconds: 2500 ms becomes 2 s and 500000 µs.
    timeval tv{static_cast<long>(timeout.count() / 1000),
               static_cast<long>(timeout.count() % 1000 * 1000)};
    // Winsock ignores the first argument. A finished connection lands in the write set, and a
    // failed one lands in the except set.
    int r = ::select(0, nullptr, &writable, &failed, &tv);
    if (r == 0) return base::fail(where + ": нет ответа", base::kErrTimeout);
    if (r < 0) return base::fail(wsaError(where));
    int err = 0;
    int errLen = sizeof err;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &errLen);
    // A failure can show in the except set while SO_ERROR reads 0. WSAECONNREFUSED is reported
    // then, so the text still carries a reason.
    if (err != 0 || FD_ISSET(s, &failed))
      return base::fail(wsaError(where, err != 0 ? err : WSAECONNREFUSED));
  }
  nonblocking = 0;
  ::ioctlsocket(s, FIONBIO, &nonblocking);
  return std::unique_ptr<base::Stream>(std::move(conn));
}

base::Result<std::unique_ptr<TcpListener>> listenTcp(const Endpoint& at) {
  if (!startSockets()) return base::fail("Winsock не запускается");
  SOCKET s = openSocket(at.addr.v6);
  if (s == INVALID_SOCKET) return base::fail(wsaError("сокет TCP"));
  auto listener = std::make_unique<WinListener>(s);
  BOOL on = TRUE;
  ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_storage ss;
  int len = toSockaddr(at, at.addr.v6, ss);
  if (::bind(s, reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(s, SOMAXCONN) != 0)
    return base::fail(wsaError("порт TCP " + at.text()));
  len = sizeof ss;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&ss), &len);
  // When the requested port was 0, this reads back the one the system chose.
  listener->setPort(fromSockaddr(ss).port);
  return std::unique_ptr<TcpListener>(std::move(listener));
}

}  // namespace platform
