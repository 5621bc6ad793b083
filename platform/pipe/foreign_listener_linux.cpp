/*
 * Test helper that places a listener on the service's socket path, owned by uid 65534. As root,
 * the parent binds the socket, makes it writable for everyone and forks. The child drops to uid
 * and gid 65534 and listens. Over a pipe, the child first reports a zero word meaning it is ready,
 * then one byte count per client. Each count is sent once that client has closed.
 * startForeignListener waits for the ready word, and NobodyListener reads the counts. Destroying
 * the listener kills and reaps the child and removes the socket file.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

#include "platform/pipe/foreign_listener.h"
#include "platform/pipe/pipe.h"

namespace platform {
namespace {

constexpr uid_t kNobody = 65534;

// Runs in the forked child: only system calls from here on.
[[noreturn]] void serveAsNobody(int sock, int report) {
  // The group is dropped first because, once the uid is 65534, the process may no longer change
  // its gid.
  if (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0 ||
      listen(sock, 16) != 0) {
    _exit(1);
  }
  // This zero word is consumed by startForeignListener's first nextClientBytes call, before any
  // client exists.
  uint64_t ready = 0;
  if (write(report, &ready, sizeof ready) != sizeof ready) _exit(1);
  for (;;) {
    int c = accept(sock, nullptr, nullptr);
    if (c < 0) continue;
    uint64_t total = 0;
    char buf[4096];
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0) total += static_cast<uint64_t>(n);
    close(c);
    if (write(report, &total, sizeof total) != sizeof total) _exit(1);
  }
}

class NobodyListener final : public ForeignListener {
 public:
  NobodyListener(pid_t child, int report) : child_(child), report_(report) {}
  ~NobodyListener() override {
    // The child loops forever, so it is killed, then reaped to avoid leaving a zombie.
    kill(child_, SIGKILL);
    waitpid(child_, nullptr, 0);
    close(report_);
    unlink(std::string(servicePipeName()).c_str());
  }

  base::Result<size_t> nextClientBytes(std::chrono::milliseconds wait) override {
    pollfd p{report_, POLLIN, 0};
    uint64_t n = 0;
    // Fails when no report arrives within `wait`, or when the child has exited (poll reports a
    // hang-up and read returns 0).
    if (poll(&p, 1, static_cast<int>(wait.count())) != 1 ||
        read(report_, &n, sizeof n) != sizeof n) {
      return base::fail("посторонний слушатель не ответил");
    }
    return static_cast<size_t>(n);
  }

 private:
  pid_t child_;
  int report_;
};

}  // namespace

// The socket is bound by root in the root-owned /run and then listened on by uid 65534: the
// kernel records the credentials of the listening process, which is what the client checks.
base::Result<std::unique_ptr<ForeignListener>> startForeignListener() {
  std::string path(servicePipeName());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copying at most sizeof sun_path minus 1 bytes into the zeroed addr keeps the path
  // NUL-terminated.
  path.copy(addr.sun_path, sizeof addr.sun_path - 1);
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return base::fail(base::lastSystemError());
  // Any leftover file at the path is removed first, because bind fails on an existing path.
  unlink(path.c_str());
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(path.c_str(), 0666) != 0) {
    auto err = base::lastSystemError();
    close(sock);
    return base::fail(err);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    auto err = base::lastSystemError();
    close(sock);
    return base::fail(err);
  }
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    serveAsNobody(sock, fds[1]);
  }
  // Only the child keeps the listening socket. Closing the parent's write end lets the read end
  // report a hang-up once the child exits.
  close(sock);
  close(fds[1]);
  if (child < 0) {
    close(fds[0]);
    return base::fail(base::lastSystemError());
  }
  auto listener = std::make_unique<NobodyListener>(child, fds[0]);
  // If the ready word does not come, returning drops the listener, whose destructor kills the
  // child.
  auto ready = listener->nextClientBytes(std::chrono::seconds(5));
  if (!ready) return base::fail(ready.error());
  return listener;
}

}  // namespace platform
